/*
 * Prepares the process-wide constants once and then gives each test case an application module of
 * its own. The constants are set before the first module is built. The session lives in static
 * values and files, not in the module, so startCase() clears those separately.
 */
#include "account_fixture.h"

#include "free_port.h"
#include "pages/user/saved_session.h"
#include "pages/user/user_info.h"
#include "platform/system_proxy.h"
#include "utils/constants.h"

#include <QDir>
#include <QFile>
#include <stdexcept>
#include <sys/stat.h>
#include <utility>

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
    Constants::rustAddr.set(QStringLiteral("127.0.0.1:%1").arg(freeLocalPort()));
    _module = std::make_unique<AppModule>();
}

void AccountTestApp::startCase() {
    QFile::remove(SavedSession::path());
    QDir(UserInfo::profilesDir()).removeRecursively();
    UserInfo::reset();
    // The new module is built before the exchange, so the old one still exists while its successor
    // is constructed.
    _retired.push_back(std::exchange(_module, std::make_unique<AppModule>()));
}

int fileMode(const QString& path) {
    struct stat info {};
    // A mode masked with 07777 lies between 0 and 4095, so -1 cannot be mistaken for one; 0600,
    // for example, is returned as 384.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

} // namespace pelora::test
