#include "account_fixture.h"

#include "local_http_server.h"
#include "pages/profiles/profile_controller.h"
#include "pages/user/saved_session.h"
#include "pages/user/user_info.h"
#include "platform/system_proxy.h"
#include "router.h"
#include "utils/constants.h"

#include <QDir>
#include <QFile>
#include <stdexcept>
#include <sys/stat.h>

namespace pelora::test {

QStringList NoticeLog::texts() const {
    QStringList texts;
    for (const QList<QVariant>& arguments : _spy)
        texts << arguments.at(1).toString();
    return texts;
}

AccountTestApp::AccountTestApp(const QString& apiUrl) {
    if (!_home.isValid())
        throw std::runtime_error("no temporary home directory");
    Constants::homeDir.set(_home.path());
    Constants::apiUrl.set(apiUrl);
    // No core runs in the account tests: whatever would reach it is refused.
    Constants::rustAddr.set(QStringLiteral("127.0.0.1:%1").arg(refusedPort()));
    _module = std::make_unique<AppModule>();
}

UserController::ProfileControllerFactory AccountTestApp::profileControllers() {
    return [module = _module.get()] {
        return std::make_shared<ProfileController>(module->request(), module->appConfig());
    };
}

void installFrameRoutes() {
    Router::instance().setRoutes({{"/", false},
                                  {"/error", false},
                                  {"/tab", false},
                                  {"/tab/home/", true},
                                  {"/tab/proxys/", true},
                                  {"/tab/user/", true},
                                  {"/tab/user/login", false},
                                  {"/tab/user/reg", false},
                                  {"/tab/user/cashier", true},
                                  {"/tab/settings/", false}});
}

void forgetSession() {
    QFile::remove(SavedSession::path());
    QDir(UserInfo::profilesDir()).removeRecursively();
    UserInfo::reset();
    Router::instance().resetForTests();
}

int fileMode(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

} // namespace pelora::test
