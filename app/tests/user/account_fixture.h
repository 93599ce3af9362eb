#pragma once

#include "app_module.h"
#include "pages/user/user_controller.h"
#include "platform/notices.h"

#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace pelora::test {

// The texts of the notices shown since the spy was made or last cleared.
class NoticeLog {
public:
    NoticeLog() : _spy(&Notices::instance(), &Notices::noticeShown) {}

    QStringList texts() const;
    void clear() { _spy.clear(); }

private:
    QSignalSpy _spy;
};

// What the account code needs around it in a test process: a temporary home
// directory, the service address and the stores behind ProfileController. The
// constants are set once per process, so make one in initTestCase.
class AccountTestApp {
public:
    explicit AccountTestApp(const QString& apiUrl);

    QString home() const { return _home.path(); }
    AppModule& module() { return *_module; }
    UserController::ProfileControllerFactory profileControllers();

private:
    QTemporaryDir _home;
    std::unique_ptr<AppModule> _module;
};

// The locations of the navigation frame, with the account guard's flags.
void installFrameRoutes();

// Forgets the session: user.dat, the profiles directory, the session values and
// the page stack.
void forgetSession();

// The mode bits of a file, e.g. 0600.
int fileMode(const QString& path);

} // namespace pelora::test
