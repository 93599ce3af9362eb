/*
 * Moves four environment variables to directories under a temporary root and puts the old values
 * back on destruction. The old values are read in the member initialisers, before the constructor
 * body changes the first one.
 */
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <stdexcept>

namespace pelora::test {

namespace {
void point(const char* variable, const QString& path) {
    QDir().mkpath(path);
    qputenv(variable, QFile::encodeName(path));
}

void restore(const char* variable, const QByteArray& previous) {
    // A null array means the variable was not set at all, so it is unset again; one that was set
    // but empty is put back as empty.
    if (previous.isNull())
        qunsetenv(variable);
    else
        qputenv(variable, previous);
}
} // namespace

TempHome::TempHome()
    : _previousHome(qgetenv("HOME")), _previousConfig(qgetenv("XDG_CONFIG_HOME")),
      _previousData(qgetenv("XDG_DATA_HOME")), _previousCache(qgetenv("XDG_CACHE_HOME")) {
    // Checked before the environment is touched: a constructor that throws runs no destructor, so
    // nothing would restore the variables.
    if (!_root.isValid())
        throw std::runtime_error("cannot create a temporary home directory");
    point("HOME", _root.path());
    point("XDG_CONFIG_HOME", xdgConfigHome());
    point("XDG_DATA_HOME", _root.filePath(QStringLiteral(".local/share")));
    point("XDG_CACHE_HOME", _root.filePath(QStringLiteral(".cache")));
    QDir().mkpath(appHome());
}

TempHome::~TempHome() {
    restore("HOME", _previousHome);
    restore("XDG_CONFIG_HOME", _previousConfig);
    restore("XDG_DATA_HOME", _previousData);
    restore("XDG_CACHE_HOME", _previousCache);
}

QString TempHome::appHome() const {
    return _root.filePath(QStringLiteral("app-home"));
}

QString TempHome::xdgConfigHome() const {
    return _root.filePath(QStringLiteral(".config"));
}

} // namespace pelora::test
