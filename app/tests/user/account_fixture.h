#pragma once

#include "app_module.h"
#include "pages/user/user_module.h"
#include "platform/notices.h"

#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>

namespace pelora::test {

// The texts of the notices shown since the spy was made or last cleared.
class NoticeLog {
public:
    explicit NoticeLog(Notices& notices) : _spy(&notices, &Notices::noticeShown) {}

    QStringList texts() const;
    void clear() { _spy.clear(); }

private:
    QSignalSpy _spy;
};

// What the account code needs around it in a test process: a temporary home
// directory, the service address and a composition of the application. The
// constants are set once per process, so make one in initTestCase; each test
// case starts with startCase().
class AccountTestApp {
public:
    explicit AccountTestApp(const QString& apiUrl);

    QString home() const { return _home.path(); }
    AppModule& module() { return *_module; }

    // Forgets the session (user.dat, the profiles directory, the session values)
    // and builds a fresh composition. The previous one is kept until the end, so
    // work it started and nobody waits for never lands in freed objects.
    void startCase();

private:
    QTemporaryDir _home;
    std::unique_ptr<AppModule> _module;
    std::vector<std::unique_ptr<AppModule>> _retired;
};

// The mode bits of a file, e.g. 0600.
int fileMode(const QString& path);

} // namespace pelora::test
