/*
 * Runs one external command as a coroutine, so the event loop keeps turning while the tool works.
 * A failed start, a timeout and a bad exit each end in an exception; only a normal exit with code
 * 0 returns the output.
 */
#include "platform/system_proxy_command.h"

#include <QCoro/QCoroProcess>
#include <QProcess>
#include <chrono>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace pelora {

namespace {
constexpr std::chrono::seconds commandTimeout{30};

QString describe(const QString& program, const QStringList& arguments) {
    return (QStringList{program} + arguments).join(u' ');
}
} // namespace

// The parameters are taken by value because the coroutine frame must own them: it still reads them
// after suspending, when a caller's temporaries may be gone.
QCoro::Task<QString> runSystemProxyCommand(QString program, QStringList arguments) {
    QProcess process;
    // Merging the channels puts what a tool writes to stderr into the text of the failure below.
    process.setProcessChannelMode(QProcess::MergedChannels);
    const bool started = co_await qCoro(process).start(program, arguments);
    if (!started)
        throw std::runtime_error(
            u"cannot run %1: %2"_s.arg(describe(program, arguments), process.errorString())
                .toStdString());
    const bool finished = co_await qCoro(process).waitForFinished(commandTimeout);
    if (!finished) {
        // kill() only requests the end; the blocking wait lets the process finish before `process`
        // is destroyed.
        process.kill();
        process.waitForFinished();
        throw std::runtime_error(
            u"%1 did not finish in time"_s.arg(describe(program, arguments)).toStdString());
    }
    // Trimming drops the final newline, which callers comparing the whole text rely on.
    const QString output = QString::fromLocal8Bit(process.readAll()).trimmed();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error(u"%1 failed (exit code %2): %3"_s.arg(describe(program, arguments))
                                     .arg(process.exitCode())
                                     .arg(output)
                                     .toStdString());
    co_return output;
}

} // namespace pelora
