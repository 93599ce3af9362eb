// A delay test of one group of 1000 members through the real core: live SOCKS5
// nodes on loopback that answer after a few milliseconds, and dead ones: half
// refuse connections, half accept and never answer, so their tests run to the
// limit. The tested page is served by nginx. Reports the time of
// ProxysController::delayGroup against the per-test limit and how many live members got a real
// delay, and, for comparison, the same members tested one request each. Usage: group_delay_bench
// [members (1000)] [live share in percent (60)]
#include "app_module.h"
#include "core_fixture.h"
#include "free_port.h"
#include "pages/proxys/proxys_controller.h"
#include "pages/proxys/proxys_model.h"
#include "platform/system_proxy_linux.h"
#include "profile_loading.h"
#include "proxy_nodes.h"
#include "run_task.h"
#include "source/app_config.h"
#include "source/request.h"
#include "temp_home.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <cstdlib>

using namespace pelora;

namespace {

// A generated profile with what is needed to judge its results: names holds the members in group
// order, live the subset that should get a real delay.
struct Members {
    QString yaml;
    QStringList names;
    QSet<QString> live;
};

// Only the pool's socks5 nodes are used. All live ones are collected, but of the dead ones just
// the last port is kept. A live share above zero needs at least one live socks5 node, since the
// port is picked modulo their number.
Members profileOf(int count, int livePercent, const std::vector<service::ProxyNode>& nodes,
                  quint16 silentPort) {
    std::vector<quint16> livePorts;
    quint16 deadPort = 0;
    for (const service::ProxyNode& node : nodes) {
        if (node.type != "socks5")
            continue;
        if (node.alive)
            livePorts.push_back(node.port);
        else
            deadPort = node.port;
    }
    Members members;
    members.yaml = QStringLiteral("proxies:\n");
    for (int i = 0; i < count; ++i) {
        // The first livePercent of each hundred are live: at 60, members 0 to 59, 100 to 159 and
        // so on, which makes 600 of 1000. A count that is no multiple of 100 shifts the share; 50
        // members at 60 are all live.
        const bool live = i % 100 < livePercent;
        const QString name = QStringLiteral("n%1").arg(i, 4, 10, QChar(u'0'));
        // Many members share the few live ports in turn. Among the others, even numbers get the
        // refusing port and odd ones the silent port, so 60 to 99 split into 20 and 20.
        const quint16 port = live         ? livePorts[std::size_t(i) % livePorts.size()]
                             : i % 2 == 0 ? deadPort
                                          : silentPort;
        members.yaml +=
            QStringLiteral("  - {name: %1, type: socks5, server: 127.0.0.1, port: %2}\n")
                .arg(name)
                .arg(port);
        members.names << name;
        if (live)
            members.live.insert(name);
    }
    members.yaml += QStringLiteral("proxy-groups:\n  - {name: all, type: select, proxies: [%1]}\n")
                        .arg(members.names.join(QStringLiteral(", ")));
    return members;
}

// Looks only at the newest history entry. No history, an empty one or a delay of 0 all count as
// not measured. std::get throws if a name belongs to something other than a Proxy.
int measuredLive(const ProxysModel& model, const QSet<QString>& live) {
    int measured = 0;
    for (const QString& name : live) {
        const auto& history = std::get<Proxy>(model.proxiesMap().at(name)).history;
        if (history && !history->empty() && history->back().delay > 0)
            ++measured;
    }
    return measured;
}

// Turns a missing delay and an exception alike into 0, so that one dead member cannot end the
// whole comparison. The strings are taken by value because the coroutine outlives the call that
// starts it; request is a reference and must stay alive until the task ends.
QCoro::Task<qint64> delayOrZero(Request& request, QString name, QString url) {
    try {
        const std::optional<qint64> delay = co_await request.getProxyDelay(name, url);
        co_return delay.value_or(0);
    } catch (const std::exception&) {
        co_return 0;
    }
}

QCoro::Task<int> oneRequestEach(Request& request, QStringList names, QString url,
                                QSet<QString> live) {
    // A QCoro task starts running when it is called, so this loop puts all requests in flight
    // before the first is awaited. Awaiting them in order afterwards does not serialise them; the
    // total follows the slowest.
    std::vector<QCoro::Task<qint64>> tests;
    for (const QString& name : names)
        tests.push_back(delayOrZero(request, name, url));
    int measured = 0;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const qint64 delay = co_await tests[std::size_t(i)];
        if (live.contains(names[i]) && delay > 0)
            ++measured;
    }
    co_return measured;
}

// nginx on a free loopback port answering /generate_204 with 204; the process
// runs until `process` is destroyed.
QString startPage(QProcess& process, const QTemporaryDir& dir) {
    const quint16 port = test::freeLocalPort();
    const QString root = dir.path();
    // nginx does not create the directory of its error log, so it has to exist before the start.
    QDir().mkpath(root + QStringLiteral("/logs"));
    QFile config(root + QStringLiteral("/nginx.conf"));
    if (!config.open(QIODevice::WriteOnly))
        return {};
    // "daemon off" keeps nginx in the foreground as the child that QProcess controls; a daemon
    // would detach from it. All temporary paths lie below the bench's own directory. The first
    // arg() replaces every %1, the second the single %2.
    config.write(QStringLiteral("daemon off;\nworker_processes 1;\nuser root;\npid %1/nginx.pid;\n"
                                "error_log %1/logs/error.log crit;\n"
                                "events { worker_connections 8192; }\n"
                                "http {\n  access_log off;\n  client_body_temp_path %1/body;\n"
                                "  proxy_temp_path %1/proxy;\n  fastcgi_temp_path %1/fastcgi;\n"
                                "  uwsgi_temp_path %1/uwsgi;\n  scgi_temp_path %1/scgi;\n"
                                "  server {\n    listen 127.0.0.1:%2;\n"
                                "    location = /generate_204 { return 204; }\n  }\n}\n")
                     .arg(root)
                     .arg(port)
                     .toUtf8());
    // Flushes the buffered text to disk before nginx reads the file.
    config.close();
    process.start(QStringLiteral("nginx"), {"-p", root, "-c", config.fileName()});
    // Polls until the port accepts, with up to 200 pauses of 100 ms. Refused connections return
    // quickly, so this gives up after about 20 seconds, and the empty string tells main that the
    // page is not there.
    for (int waited = 0; waited < 20000; waited += 100) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(1000))
            return QStringLiteral("http://127.0.0.1:%1/generate_204").arg(port);
        QThread::msleep(100);
    }
    return {};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int livePercent = argc > 2 ? std::atoi(argv[2]) : 60;

    test::TempHome home;
    test::startCore(home.appHome());
    QTemporaryDir pageDir;
    // Declared after pageDir and therefore destroyed first, so the process is gone before its
    // directory is removed.
    QProcess page;
    const QString url = startPage(page, pageDir);
    if (url.isEmpty()) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    service::ProxyNodePool pool({std::chrono::milliseconds(2), std::chrono::milliseconds(3),
                                 std::chrono::milliseconds(4), std::chrono::milliseconds(5)});
    AppModule module(std::make_unique<LinuxSystemProxy>(QString(), QString()));
    VortanForMeConfigChanges delayUrl;
    delayUrl.delayTestUrl = url;
    // delayGroup takes no URL, so the local page is set in the app configuration handed to the
    // controller.
    module.appConfig().setState(delayUrl);

    QTcpServer silent;
    silent.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&silent] {
        // The sockets are taken but neither answered nor closed; they belong to the server and
        // live as long as it does. Left in the queue they would block further ones, as QTcpServer
        // stops accepting once its pending limit is reached.
        while (silent.nextPendingConnection()) {
        }
    });
    const Members members = profileOf(count, livePercent, pool.nodes(), silent.serverPort());
    bench::loadProfile(module.request(), home.appHome(), members.yaml);
    ProxysModel model;
    ProxysController controller(module.request(), module.appConfig(), module.coreConfig(), model);
    // Fills the model from the core. It has to come after the profile is loaded and before
    // front(), which needs a non-empty list.
    test::runTask(controller.getProxies());
    const Group group = model.groups().front();

    const qint64 start = bench::nowNanoseconds();
    test::runTask(controller.delayGroup(group));
    const double total = bench::millisecondsSince(start);
    // The yardstick for both figures: 1.00 x is the time of a single test that runs to its limit.
    const double limit = Request::delayTestTimeout;
    std::printf("delayGroup over %lld members (%lld live): %.0f ms = %.2f x the %d ms limit; "
                "live members measured: %d of %lld\n",
                qlonglong(group.all.size()), qlonglong(members.live.size()), total, total / limit,
                Request::delayTestTimeout, measuredLive(model, members.live),
                qlonglong(members.live.size()));

    // Runs through the same core after the group test. Its count comes from the returned delays
    // and not from the model, so results of the first run cannot slip in.
    const qint64 eachStart = bench::nowNanoseconds();
    const int eachMeasured =
        test::runTask(oneRequestEach(module.request(), members.names, url, members.live));
    const double eachTotal = bench::millisecondsSince(eachStart);
    std::printf("one request per member, for comparison: %.0f ms = %.2f x the limit; "
                "live members measured: %d of %lld\n",
                eachTotal, eachTotal / limit, eachMeasured, qlonglong(members.live.size()));
    page.terminate();
    page.waitForFinished();
    return 0;
}
