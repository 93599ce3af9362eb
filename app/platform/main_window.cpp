#include "platform/main_window.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace pelora {

MainWindow::MainWindow() {
    setResizeMode(QQuickView::SizeRootObjectToView);
}

void MainWindow::applyStartOptions() {
    setWindowStates(Qt::WindowNoState);
    resize(startSize);
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        setScreen(screen);
        QRect frame(QPoint(), startSize);
        frame.moveCenter(screen->availableGeometry().center());
        setPosition(frame.topLeft());
    }
    setMinimumSize(smallestSize);
}

void MainWindow::showAndFocus() {
    show();
    raise();
    requestActivate();
}

void MainWindow::startDrag() {
    startSystemMove();
}

} // namespace pelora
