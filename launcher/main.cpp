// The program the operating system starts: the application object, the one-
// instance check, the hidden main window, then the application's start-up sequence.
#include "main.h"

#include "platform/main_window.h"
#include "platform/single_instance.h"
#include "platform/termination_signals.h"
#include "platform/translations.h"
#include "utils/detached_task.h"
#include "utils/failure.h"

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
                              QStringLiteral("启动失败: %1").arg(pelora::describeFailure(error)));
        QCoreApplication::exit(1);
    }
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pelora"));
    QApplication::setApplicationVersion(QStringLiteral(PELORA_PACKAGE_VERSION));
    pelora::installToolkitTranslations();

    // Before anything reads or writes the user's files: a later start only hands
    // its arguments to the running one.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    pelora::SingleInstance instance(pelora::SingleInstance::defaultRuntimeDirectory());
    try {
        if (instance.claim(arguments) == pelora::SingleInstance::Claim::HandedOver)
            return 0;
    } catch (const std::exception& error) {
        qCritical().noquote() << "cannot start:" << error.what();
        return 1;
    }

    // The program lives on in the tray; only its own "退出" ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Material"));

    pelora::MainWindow window;
    pelora::TerminationSignals termination;
    QObject::connect(&termination, &pelora::TerminationSignals::received, &window,
                     &pelora::MainWindow::requestExit);
    QObject::connect(&instance, &pelora::SingleInstance::argumentsReceived, &window,
                     [&window](const QStringList& later) {
                         window.reopen();
                         window.openLinks(later);
                     });
    window.openLinks(arguments);
    // Started from the event loop so that a failure can end it with an exit code.
    QTimer::singleShot(0, &window, [&window] {
        pelora::startDetached(start(window), QStringLiteral("start-up"));
    });
    return application.exec();
}
