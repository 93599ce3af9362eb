// The selected subscription downloaded again while the client runs, from the
// real service, with a scripted server playing the core's controller (it records
// the pushes). The hour is shortened to milliseconds.
#include "app_module.h"
#include "pages/profiles/profile_refresh.h"
#include "platform/notices.h"
#include "platform/system_proxy_linux.h"
#include "run_task.h"
#include "scripted_http_server.h"
#include "service_process.h"
#include "source/account_client.h"
#include "source/app_config.h"
#include "temp_home.h"
#include "utils/constants.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace pelora;
using namespace pelora::test;
using Reply = ScriptedHttpServer::Reply;
using namespace std::chrono_literals;

namespace {
constexpr int patience = 30000;
const QByteArray oldProfile = "proxies: []\nrules:\n  - MATCH,DIRECT\n";
const QString file = QStringLiteral("1.yaml");

QByteArray contentOf(const QString& path) {
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}
} // namespace

class ProfileRefreshTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> _home;
    std::unique_ptr<ServiceProcess> _service;
    std::unique_ptr<ScriptedHttpServer> _core;
    std::unique_ptr<AppModule> _module;
    QString _subscription;

    QString profilePath() const { return _module->appConfig().profilesDir() + u'/' + file; }

    const ProfileURL& selected() const {
        return std::get<ProfileURL>(_module->appConfig().profiles().front());
    }

private slots:
    void initTestCase() {
        _home = std::make_unique<TempHome>();
        _service = std::make_unique<ServiceProcess>(
            QStringList{QStringLiteral("--profile-update-hours"), QStringLiteral("2")});
        _core = std::make_unique<ScriptedHttpServer>();
        _core->reply("PUT", "/configs", Reply{204});
        Constants::homeDir.set(_home->appHome());
        Constants::rustAddr.set(_core->address());
        Constants::apiUrl.set(_service->baseUrl());

        AccountClient account;
        const auto session = runTask(account.passwordLogin(QStringLiteral("demo@pelora.local"),
                                                           QStringLiteral("pelora123")));
        QVERIFY(session.ok());
        const auto link = runTask(account.subLink(session.record.token));
        QVERIFY(link.ok());
        _subscription = link.record;
        _subscription.replace(QStringLiteral("sub"), QStringLiteral("vortan"));

        _module =
            std::make_unique<AppModule>(std::make_unique<LinuxSystemProxy>(QString(), QString()));
        runTask(_module->appConfig().init());
        // A profile downloaded three hours ago, with content the service no longer serves.
        QVERIFY(QDir().mkpath(_module->appConfig().profilesDir()));
        QFile out(profilePath());
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(oldProfile) == oldProfile.size());
        out.close();
        ProfileURL profile =
            ProfileURL::defaultBean(file, QStringLiteral("账号"),
                                    QDateTime::currentDateTime().addSecs(-3 * 3600), _subscription);
        VortanForMeConfigChanges changes;
        changes.profiles = std::vector<Profile>{profile};
        _module->appConfig().setState(changes);
        QCOMPARE(_module->appConfig().selectedFile(), std::optional<QString>(file));
        // Selecting it pushed it once; only refreshes count from here.
        QTRY_COMPARE_WITH_TIMEOUT(_core->requestsTo("PUT", "/configs").size(), std::size_t(1),
                                  patience);
        _core->clearRequests();
    }

    // Overdue at start: downloaded at once, the new content goes to the core once;
    // the next download, one interval later, brings nothing new and is not sent.
    void changedProfileReachesTheCoreOnce() {
        QSignalSpy notices(&_module->notices(), &Notices::noticeShown);
        ProfileRefresh refresh(_module->request(), _module->appConfig(), _module->notices());
        refresh.setHourLength(1000ms);
        QSignalSpy refreshed(&refresh, &ProfileRefresh::refreshed);
        refresh.start();
        QTRY_COMPARE_WITH_TIMEOUT(refreshed.size(), 1, patience);
        QCOMPARE(refreshed.at(0).at(0).toBool(), true);
        const QByteArray served = contentOf(profilePath());
        QVERIFY(served != oldProfile);
        QVERIFY2(served.contains("proxy-groups"), served.constData());
        QCOMPARE(_core->requestsTo("PUT", "/configs").size(), std::size_t(1));
        // The record learns the service's interval and the new time.
        QCOMPARE(selected().interval, qint64(2));
        QVERIFY(selected().time.secsTo(QDateTime::currentDateTime()) < 60);
        QCOMPARE(selected().name, QStringLiteral("账号"));

        // Two "hours" later the same content comes again.
        QTRY_COMPARE_WITH_TIMEOUT(refreshed.size(), 2, patience);
        QCOMPARE(refreshed.at(1).at(0).toBool(), false);
        QCOMPARE(contentOf(profilePath()), served);
        QCOMPARE(_core->requestsTo("PUT", "/configs").size(), std::size_t(1));
        QCOMPARE(notices.size(), 0);
    }

    // The service is gone: the old profile stays, the core is not touched, and
    // the user is told once.
    void failedDownloadKeepsTheProfile() {
        const QByteArray before = contentOf(profilePath());
        const ProfileURL record = selected();
        _service.reset();
        _core->clearRequests();
        QSignalSpy notices(&_module->notices(), &Notices::noticeShown);
        auto refresh = std::make_unique<ProfileRefresh>(_module->request(), _module->appConfig(),
                                                        _module->notices());
        QSignalSpy refreshed(refresh.get(), &ProfileRefresh::refreshed);
        QCOMPARE(runTask(refresh->refreshSelected()), false);
        QCOMPARE(refreshed.size(), 1);
        QCOMPARE(notices.size(), 1);
        const QString text = notices.at(0).at(1).toString();
        QVERIFY2(text.startsWith(QStringLiteral("更新订阅失败: 连接被拒绝（")), qPrintable(text));
        QCOMPARE(contentOf(profilePath()), before);
        QCOMPARE(selected(), record);
        QVERIFY(_core->requestsTo("PUT", "/configs").empty());
        QCOMPARE(QDir(_module->appConfig().profilesDir()).entryList(QDir::Files),
                 QStringList{file});
    }
};

QTEST_MAIN(ProfileRefreshTest)
#include "profile_refresh_test.moc"
