/*
 * Starts programs as child processes and measures them from outside, through their standard output
 * and /proc. A service is started first and its address read from its output; that address goes
 * into the client's environment, while the bare window gets the same offscreen settings without
 * it. Each measurement waits for the first-frame line, then samples resident memory until it
 * levels off, and only then ends the program. Failures on the way are thrown as
 * std::runtime_error.
 */
#include "launch_measure.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <deque>
#include <stdexcept>

namespace pelora::bench {

namespace {

constexpr int startLimitMs = 60000;
constexpr int sampleEveryMs = 100;
// Settled: no more than 1 % apart over one second, or whatever it is after ten.
constexpr int settleWindow = 10;
constexpr double settleSpread = 0.01;
constexpr int settleLimitMs = 10000;

double residentMb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        throw std::runtime_error("the measured program ended early");
    // The kernel reports VmRSS in kB, so 204800 kB comes back as 200.0.
    static const QRegularExpression rss(QStringLiteral("VmRSS:\\s+(\\d+) kB"));
    const QRegularExpressionMatch match = rss.match(QString::fromLatin1(status.readAll()));
    if (!match.hasMatch())
        throw std::runtime_error("no VmRSS for the measured program");
    return match.captured(1).toDouble() / 1024.0;
}

// Keeps the last ten samples, taken 100 ms apart, and returns the newest once they agree or the
// time limit has passed.
double settledResidentMb(qint64 pid) {
    std::deque<double> window;
    QElapsedTimer elapsed;
    elapsed.start();
    while (true) {
        window.push_back(residentMb(pid));
        if (int(window.size()) > settleWindow)
            window.pop_front();
        const auto [low, high] = std::minmax_element(window.begin(), window.end());
        // The spread is relative to the highest sample: with a peak of 200 MB, the ten may differ
        // by at most 2 MB. A window that is not yet full never counts as settled.
        if ((int(window.size()) == settleWindow && *high - *low <= *high * settleSpread) ||
            elapsed.elapsed() > settleLimitMs)
            return window.back();
        QThread::msleep(sampleEveryMs);
    }
}

// Starts from this process's own environment and overrides only what must not touch the user's
// desktop or home.
QProcessEnvironment offscreenEnvironment(const QString& home) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    return environment;
}

} // namespace

// Port 0 lets the system pick a free port, so the address is known only from the service's
// "listening on" line. The constructor returns once that line is read.
LocalService::LocalService(const QString& dataDir) {
    _process.setProcessChannelMode(QProcess::MergedChannels);
    _process.start(QStringLiteral(PELORA_SERVICE_BIN),
                   {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                    QStringLiteral("--data"), dataDir});
    static const QRegularExpression listening(
        QStringLiteral("^listening on (127\\.0\\.0\\.1:\\d+)"));
    QDeadlineTimer deadline(startLimitMs);
    while (!deadline.hasExpired()) {
        // Lines already buffered are checked first, because waitForReadyRead waits for new data
        // and would sit out the deadline on them.
        if (!_process.canReadLine() && !_process.waitForReadyRead(int(deadline.remainingTime())))
            break;
        while (_process.canReadLine()) {
            const QRegularExpressionMatch match =
                listening.match(QString::fromUtf8(_process.readLine()).trimmed());
            if (match.hasMatch()) {
                _baseUrl = QStringLiteral("http://") + match.captured(1);
                return;
            }
        }
    }
    throw std::runtime_error("pelora-service did not start");
}

LocalService::~LocalService() {
    _process.terminate();
    if (!_process.waitForFinished(5000))
        _process.kill();
}

// The service URL must come without a trailing slash, as the paths are appended to it directly.
Launch clientLaunch(const QString& serviceUrl, const QString& home) {
    QProcessEnvironment environment = offscreenEnvironment(home);
    environment.insert(QStringLiteral("PELORA_API_CANDIDATES"), serviceUrl);
    environment.insert(QStringLiteral("PELORA_MMDB_URL"),
                       serviceUrl + QStringLiteral("/mmdb/Country.mmdb"));
    environment.insert(QStringLiteral("PELORA_DELAY_TEST_URL"),
                       serviceUrl + QStringLiteral("/generate_204"));
    environment.insert(QStringLiteral("PELORA_REPORT_MAIN_VIEW_FRAME"), QStringLiteral("1"));
    return {QStringLiteral(PELORA_CLIENT_BIN), {}, environment};
}

Launch bareWindowLaunch(const QString& home) {
    return {QStringLiteral(PELORA_BARE_WINDOW_BIN), {}, offscreenEnvironment(home)};
}

Measurement measure(const Launch& launch) {
    QProcess process;
    process.setProcessEnvironment(launch.environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    // Started before the process, so the figure includes the cost of launching it.
    QElapsedTimer sinceStart;
    sinceStart.start();
    process.start(launch.program, launch.arguments);
    Measurement result;
    QDeadlineTimer deadline(startLimitMs);
    // Zero stands for "no frame yet". Once the deadline has passed, the remaining time is 0 and
    // the wait fails at once, which ends the loop with the exception.
    while (result.firstFrameMs == 0) {
        if (!process.canReadLine() && !process.waitForReadyRead(int(deadline.remainingTime())))
            throw std::runtime_error(launch.program.toStdString() + " showed no first frame");
        while (process.canReadLine()) {
            if (process.readLine().trimmed() == "first-frame")
                result.firstFrameMs = double(sinceStart.nsecsElapsed()) / 1e6;
        }
    }
    // Memory is read from /proc, so the program must still be running here.
    result.settledRssMb = settledResidentMb(process.processId());
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return result;
}

} // namespace pelora::bench
