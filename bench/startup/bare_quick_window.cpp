// The floor the client's start-up is measured against: a bare Qt Quick window
// showing one Material button. Prints "first-frame" once its first frame is out.
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickView>
#include <cstdio>

int main(int argc, char* argv[]) {
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(900, 650);
    QObject::connect(
        &view, &QQuickWindow::frameSwapped, &view,
        [] {
            std::fputs("first-frame\n", stdout);
            std::fflush(stdout);
        },
        Qt::SingleShotConnection);
    view.setSource(QUrl(QStringLiteral("qrc:/bench/BareWindow.qml")));
    view.show();
    return application.exec();
}
