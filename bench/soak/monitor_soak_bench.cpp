// The client's live views over a long run against the real core in this
// process: the connections list and the log at debug level stay open while
// downloads come and go through the mixed port, and the process's RSS is
// recorded every minute. Then the views close, as when the window is hidden in
// the tray, traffic stops, and the CPU the idle process uses is measured.
// Usage: monitor_soak_bench [minutes (30)] [idle seconds (60)]
#include "app_module.h"
#include "core_fixture.h"
#include "pages/connections/connections_controller.h"
#include "pages/logs/logs_controller.h"
#include "platform/system_proxy_linux.h"
#include "profile_loading.h"
#include "run_task.h"
#include "source/core_config.h"
#include "source/logs_subscription.h"
#include "source/request.h"
#include "temp_home.h"
#include "traffic_peer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

using namespace pelora;

namespace {

constexpr int downloadsAtOnce = 20;
constexpr int churnMs = 2000;
constexpr int growthAllowedMb = 10;
constexpr int settleMinutes = 5;

double rssMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + t.tv_usec / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int argumentOr(int argc, char** argv, int index, int fallback) {
    if (argc <= index)
        return fallback;
    const int value = std::atoi(argv[index]);
    if (value <= 0) {
        std::fprintf(stderr, "usage: monitor_soak_bench [minutes] [idle seconds]\n");
        std::exit(2);
    }
    return value;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int minutes = argumentOr(argc, argv, 1, 30);
    const int idleSeconds = argumentOr(argc, argv, 2, 60);

    test::TempHome home;
    // As at the client's start: the service opens config.yaml's ports, then a profile loads.
    test::startCore(home.appHome());
    AppModule module(std::make_unique<LinuxSystemProxy>(QString(), QString()));
    bench::loadProfile(module.request(), home.appHome(),
                       QStringLiteral("rules:\n  - MATCH,DIRECT\n"));
    const std::optional<Config> settings = test::runTask(module.request().getConfigs());
    if (!settings || !settings->mixedPort) {
        std::fprintf(stderr, "the core reported no mixed port\n");
        return 1;
    }
    const int mixedPort = int(*settings->mixedPort);
    module.coreConfig().setStateFromMap({{QStringLiteral("logLevel"), QStringLiteral("debug")}});
    LogsSubscription& logs = module.logsSubscription();
    logs.startSubLogs();
    LogsController logView(logs);
    ConnectionsController connectionView(module.request(), module.notices());
    connectionView.setActive(true);

    // Downloads of 16 KiB every 50 ms each, all replaced every churnMs, plus one
    // refused connection each time so the log carries warnings too.
    test::TrafficPeer traffic;
    QTimer churn;
    QObject::connect(&churn, &QTimer::timeout, [&] {
        traffic.stopDownloads();
        for (int i = 0; i < downloadsAtOnce; ++i)
            traffic.startDownload(mixedPort);
        traffic.connectToClosedPort(mixedPort);
    });
    churn.start(churnMs);

    std::printf("minute  rss MB  connections  log lines\n");
    std::vector<double> rss;
    for (int minute = 1; minute <= minutes; ++minute) {
        runFor(60'000);
        rss.push_back(rssMegabytes());
        std::printf("%6d  %6.1f  %11d  %9d\n", minute, rss.back(), connectionView.total(),
                    logView.collected());
        std::fflush(stdout);
    }
    if (minutes > settleMinutes) {
        const double growth = rss.back() - rss[settleMinutes - 1];
        std::printf("growth after minute %d: %.1f MB (target < %d MB): %s\n", settleMinutes, growth,
                    growthAllowedMb, growth < growthAllowedMb ? "met" : "MISSED");
    }

    churn.stop();
    traffic.stopDownloads();
    connectionView.setActive(false);
    runFor(5'000);
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runFor(idleSeconds * 1000);
    const double share = (cpuSeconds() - cpuBefore) / (double(wall.elapsed()) / 1000.0) * 100.0;
    std::printf("idle, views closed: %.2f %% of a core over %d s (target < 0.5 %%): %s\n", share,
                idleSeconds, share < 0.5 ? "met" : "MISSED");
    return 0;
}
