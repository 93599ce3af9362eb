/*
 * Runs the program's window: its start layout, showing, closing and the links waiting to be
 * opened. A close request becomes hiding, minimising or the exit sequence, depending on what
 * preventClose() and setExitSequence() were given. reopen() has no effect until
 * applyStartOptions() has run.
 */
#include "platform/main_window.h"

#include <QCoreApplication>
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
    // screenAt() gives null when the pointer lies on no screen.
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        setScreen(screen);
        QRect frame(QPoint(), startSize);
        // Centred in the area that panels leave free: with 1920x1080 available from (0, 0) the
        // window's top left corner lands at (510, 215).
        frame.moveCenter(screen->availableGeometry().center());
        setPosition(frame.topLeft());
    }
    setMinimumSize(smallestSize);
    _laidOut = true;
}

void MainWindow::showAndFocus() {
    // Clears the minimised bit alone, so a window that was also maximised comes back maximised.
    if (windowStates().testFlag(Qt::WindowMinimized))
        setWindowStates(windowStates() & ~Qt::WindowMinimized);
    show();
    raise();
    requestActivate();
}

void MainWindow::reopen() {
    if (_laidOut)
        showAndFocus();
}

void MainWindow::preventClose(std::function<bool()> trayShown) {
    _closePrevented = true;
    _trayShown = std::move(trayShown);
}

void MainWindow::setExitSequence(std::function<void()> sequence) {
    _exitSequence = std::move(sequence);
}

void MainWindow::requestExit() {
    if (_exitSequence)
        _exitSequence();
    else
        QCoreApplication::quit();
}

void MainWindow::openLinks(const QStringList& arguments) {
    if (arguments.isEmpty())
        return;
    // Queued before the signal, which carries no links itself: a receiver fetches them with
    // takeLinks(), and so can a view that was not yet connected.
    _links << arguments;
    emit linksArrived();
}

QStringList MainWindow::takeLinks() {
    // Empties the queue in the same step, so that no link is taken twice.
    return std::exchange(_links, {});
}

bool MainWindow::event(QEvent* event) {
    if (event->type() == QEvent::Close) {
        // Handled completely here: the event never reaches QQuickView, which would close the
        // window.
        event->ignore();
        if (_closePrevented && _trayShown && _trayShown())
            hide();
        else if (_closePrevented)
            showMinimized();
        else
            requestExit();
        return true;
    }
    return QQuickView::event(event);
}

void MainWindow::startDrag() {
    startSystemMove();
}

} // namespace pelora
