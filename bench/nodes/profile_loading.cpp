/*
 * Puts a YAML profile on disk and has the core switch to it, and gives the benchmarks one steady
 * clock for timing. A failed write or a refused profile ends the process with status 1, so callers
 * may go on as if the profile is loaded.
 */
#include "profile_loading.h"

#include "run_task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>
#include <cstdlib>

namespace pelora::bench {

void loadProfile(Request& request, const QString& homeDir, const QString& yaml) {
    const QString path = homeDir + QStringLiteral("/profiles/bench.yaml");
    QDir().mkpath(homeDir + QStringLiteral("/profiles"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(yaml.toUtf8()) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    // Closing flushes Qt's write buffer, so the whole profile is on disk before the core is given
    // its path.
    file.close();
    if (!test::runTask(request.changeConfig(path))) {
        std::fprintf(stderr, "the core did not load %s\n", qPrintable(path));
        std::exit(1);
    }
}

// The clock starts at the first call, so a reading means something only as a difference from
// another in the same process.
qint64 nowNanoseconds() {
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.nsecsElapsed();
}

double millisecondsSince(qint64 startNanoseconds) {
    return double(nowNanoseconds() - startNanoseconds) / 1e6;
}

} // namespace pelora::bench
