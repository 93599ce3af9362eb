// The program the operating system starts: the application object, the hidden
// main window, then the application's start-up sequence.
#include "main.h"

#include "platform/main_window.h"
#include "utils/detached_task.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QMessageBox>
#include <QQuickStyle>
#include <QTimer>

namespace {

QCoro::Task<void> start(pelora::MainWindow& window) {
    try {
        co_await pelora::main(window);
    } catch (const std::exception& error) {
        qCritical().noquote() << "start-up failed:" << error.what();
        QMessageBox::critical(nullptr, QStringLiteral("Pelora"),
                              QStringLiteral("启动失败: %1").arg(QString::fromUtf8(error.what())));
        QCoreApplication::exit(1);
    }
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pelora"));
    QApplication::setApplicationVersion(QStringLiteral(PELORA_PACKAGE_VERSION));
    QQuickStyle::setStyle(QStringLiteral("Material"));

    pelora::MainWindow window;
    // Started from the event loop so that a failure can end it with an exit code.
    QTimer::singleShot(0, &window, [&window] {
        pelora::startDetached(start(window), QStringLiteral("start-up"));
    });
    return application.exec();
}
