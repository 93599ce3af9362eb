// pelora-proxy-watchdog <client pid> <recovery record>
// Started by the client when it points the desktop's proxy at itself. Waits for
// the client to end; if it ends with its record still there and the desktop
// still pointing at it, switches the proxy off at once and removes the record.
// The client ends it after clearing the proxy itself.
#include "platform/process_exit_watch.h"
#include "platform/proxy_recovery.h"
#include "platform/system_proxy.h"
#include "utils/detached_task.h"

#include <QCoreApplication>
#include <QDebug>
#include <csignal>
#include <cstdio>

namespace {

QCoro::Task<void> switchOffAfter(qint64 client, QString record) {
    const std::unique_ptr<pelora::SystemProxy> proxy = pelora::createPlatformSystemProxy();
    try {
        const pelora::ProxyRecovery recovery =
            co_await pelora::recoverSystemProxy(*proxy, record, client);
        if (recovery == pelora::ProxyRecovery::SwitchedOff)
            qInfo().noquote() << "the client" << client
                              << "ended with the system proxy set; switched it off";
    } catch (const std::exception& error) {
        qWarning().noquote() << "cannot switch off the system proxy after the client ended:"
                             << error.what();
    }
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char* argv[]) {
    // Its stderr is the client's, whose reader may be gone with the client: a
    // warning must not end it before it has switched the proxy off.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    bool isNumber = false;
    const qint64 client = arguments.size() == 3 ? arguments[1].toLongLong(&isNumber) : 0;
    if (!isNumber || client <= 0) {
        std::fputs("usage: pelora-proxy-watchdog <client pid> <recovery record>\n", stderr);
        return 2;
    }
    const QString record = arguments[2];

    pelora::ProcessExitWatch watch(client);
    QObject::connect(&watch, &pelora::ProcessExitWatch::exited, &application, [client, record] {
        pelora::startDetached(switchOffAfter(client, record), QStringLiteral("the proxy watchdog"));
    });
    watch.start();
    return application.exec();
}
