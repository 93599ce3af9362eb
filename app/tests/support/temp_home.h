#pragma once

#include <QString>
#include <QTemporaryDir>

namespace pelora::test {

// A throw-away HOME with its own XDG directories, so that nothing a test does
// reaches the user's settings. The environment points at it for the life of the
// object; child processes (gsettings) inherit it.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    QString path() const { return _root.path(); }
    // The application's home directory inside it (created).
    QString appHome() const;
    QString xdgConfigHome() const;

private:
    QTemporaryDir _root;
    QByteArray _previousHome;
    QByteArray _previousConfig;
    QByteArray _previousData;
    QByteArray _previousCache;
};

} // namespace pelora::test
