#include "test_support.h"

#include "pages/user/user_info.h"
#include "utils/constants.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <memory>

namespace pelora::test {

void TestSupport::setSession(bool loggedIn, const QString& expireIn) {
    UserInfo::status = loggedIn ? UserStatus::logined : UserStatus::logout;
    UserInfo::expireIn = expireIn;
}

void TestSupport::setLatestVersion(const QString& version) {
    Constants::latestVersion = version;
}

QString TestSupport::homeDir() const {
    return Constants::homeDir.get();
}

bool TestSupport::fileExists(const QString& name) const {
    return QFileInfo::exists(homeDir() + u'/' + name);
}

qint64 TestSupport::fileSize(const QString& name) const {
    return QFileInfo(homeDir() + u'/' + name).size();
}

QString TestSupport::readFile(const QString& name) const {
    QFile file(homeDir() + u'/' + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QString TestSupport::coreConfigs() const {
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(
        QUrl(QStringLiteral("http://") + Constants::rustAddr.get() + QStringLiteral("/configs")))));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    return QString::fromUtf8(reply->readAll());
}

QString TestSupport::gsettings(const QString& schema, const QString& key) const {
    QProcess process;
    process.start(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key});
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

void TestSupport::removeFile(const QString& name) const {
    QFile::remove(homeDir() + u'/' + name);
}

int TestSupport::freePort() const {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

int TestSupport::holdPort() {
    _heldPort.close();
    _heldPort.listen(QHostAddress::LocalHost, 0);
    return _heldPort.serverPort();
}

void TestSupport::releasePort() {
    _heldPort.close();
}

QString TestSupport::applicationVersion() const {
    return QCoreApplication::applicationVersion();
}

} // namespace pelora::test
