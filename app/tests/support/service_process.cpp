/*
 * Runs the service binary named by PELORA_SERVICE_BIN as a child process with a data directory of
 * its own. The constructor returns only after the service has printed its listening line, from
 * which the port is taken, so baseUrl() is usable straight away. Any failure on the way throws,
 * and the destructor stops the process.
 */
#include "service_process.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <stdexcept>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace pelora::test {

namespace {

// Generous: the service hashes the seeded passwords on first start and the
// machine may be busy.
constexpr int startLimitMs = 60000;
constexpr int stopLimitMs = 10000;

std::runtime_error startError(const QString& what) {
    return std::runtime_error(("pelora-service: " + what).toStdString());
}

} // namespace

ServiceProcess::ServiceProcess(const QStringList& extraArguments) {
    const QString program = qEnvironmentVariable("PELORA_SERVICE_BIN");
    if (program.isEmpty())
        throw startError(QStringLiteral("PELORA_SERVICE_BIN is not set"));
    if (!_data.isValid())
        throw startError(QStringLiteral("no temporary data directory: ") + _data.errorString());

    _process.setProgram(program);
    // Port 0 leaves the choice to the system, so the real port is known only from the service's
    // output.
    _process.setArguments(QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                      QStringLiteral("--data"), _data.path()} +
                          extraArguments);
    // Errors go to the test's own stderr, which leaves stdout for the line parsed below.
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
#ifdef Q_OS_LINUX
    // A test that crashes must not leave the service holding CTest's output pipe.
    _process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
    _process.start();
    if (!_process.waitForStarted(startLimitMs))
        throw startError(
            QStringLiteral("cannot start %1: %2").arg(program, _process.errorString()));

    const QDeadlineTimer deadline(startLimitMs);
    // A complete line ends the wait even if the process has exited since. Otherwise each turn
    // checks for an exit and for the deadline, and waits at most 1000 ms before checking again.
    while (!_process.canReadLine()) {
        if (_process.state() != QProcess::Running)
            throw startError(
                QStringLiteral("exited before listening (code %1)").arg(_process.exitCode()));
        if (deadline.hasExpired())
            throw startError(
                QStringLiteral("no \"listening on\" line within %1 s").arg(startLimitMs / 1000));
        _process.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 1000)));
    }
    const QString line = QString::fromUtf8(_process.readLine()).trimmed();
    static const QRegularExpression listening(
        QStringLiteral(R"(^listening on 127\.0\.0\.1:(\d+)$)"));
    const QRegularExpressionMatch match = listening.match(line);
    if (!match.hasMatch())
        throw startError(QStringLiteral("unexpected first line \"%1\"").arg(line));
    _port = match.captured(1).toInt();

    // Whatever the service prints later is drained so that it never blocks on a full pipe.
    QObject::connect(&_process, &QProcess::readyReadStandardOutput, &_process,
                     [this] { _process.readAllStandardOutput(); });
}

ServiceProcess::~ServiceProcess() {
    if (_process.state() == QProcess::NotRunning)
        return;
    // Asks first, so the service can shut down in order, and kills it only if it is still running
    // after stopLimitMs.
    _process.terminate();
    if (!_process.waitForFinished(stopLimitMs)) {
        _process.kill();
        _process.waitForFinished(stopLimitMs);
    }
}

QString ServiceProcess::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(_port);
}

} // namespace pelora::test
