// Adding and removing the account's profile, with a scripted server playing both
// the subscription server and the core's controller (it records the pushes).
#include "app_module.h"
#include "pages/profiles/profile_controller.h"
#include "pages/user/user_info.h"
#include "platform/system_proxy_linux.h"
#include "run_task.h"
#include "scripted_http_server.h"
#include "source/app_config.h"
#include "temp_home.h"
#include "utils/constants.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <memory>

using namespace pelora;
using namespace pelora::test;
using Reply = ScriptedHttpServer::Reply;

namespace {
// Upper limit in milliseconds for the polling checks. They return as soon as the condition holds,
// so the full wait is spent only when a test fails.
constexpr int patience = 30000;
const QByteArray profileYaml = "proxies: []\nrules:\n  - MATCH,DIRECT\n";
} // namespace

// The server and the module last for the whole run, while each test gets a new store over an
// emptied profiles directory. Tests build their own controller on that store, add a profile
// through it and then compare three things: the store's records, the files on disk and the pushes
// recorded by the server.
class ProfileControllerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> _home;
    std::unique_ptr<ScriptedHttpServer> _server;
    std::unique_ptr<AppModule> _module;
    std::unique_ptr<AppConfig> _store;
    QString _profiles;

    // Fills in only the link, so any name, file or usage data found in the store later was set
    // while the profile was being added.
    ProfileURL subscription(const QString& path = QStringLiteral("/sub")) const {
        ProfileURL profile = ProfileURL::emptyBean();
        profile.url = _server->url(path);
        return profile;
    }

    // Lists the pushed files in the order of the recorded requests, repeats included. A body that
    // is not a JSON object gives an empty string instead of being skipped, so the count still
    // matches the number of pushes.
    QStringList pushedPaths() const {
        QStringList paths;
        for (const auto& request : _server->requestsTo("PUT", "/configs"))
            paths << QJsonDocument::fromJson(request.body).object().value("path").toString();
        return paths;
    }

    QStringList files() const {
        QStringList names;
        for (const Profile& profile : _store->profiles())
            names << profileFile(profile);
        return names;
    }

private slots:
    void initTestCase() {
        _home = std::make_unique<TempHome>();
        _server = std::make_unique<ScriptedHttpServer>();
        _server->reply("PUT", "/configs", Reply{204});
        // The file name in the header is percent-encoded UTF-8: the six bytes E8 B4 A6 E5 8F B7
        // decode to 账号, which the first test expects as the profile's name. The total of 10 is
        // checked there too.
        _server->reply(
            "GET", "/sub",
            Reply{200,
                  {{"content-disposition", "attachment; filename*=UTF-8''%E8%B4%A6%E5%8F%B7"},
                   {"subscription-userinfo", "upload=1; total=10"}},
                  profileYaml});
        _server->reply("GET", "/missing", Reply{404, {}, "gone"});
        // Both values are set before the module is built, so whatever it reads from them already
        // points at the temporary home and the scripted server.
        Constants::homeDir.set(_home->appHome());
        Constants::rustAddr.set(_server->address());
        _module =
            std::make_unique<AppModule>(std::make_unique<LinuxSystemProxy>(QString(), QString()));
        _profiles = _home->appHome() + QStringLiteral("/profiles");
    }

    void init() {
        // Leftovers go before the new store is initialised; otherwise records or a selection from
        // the previous test could come back.
        QDir(_profiles).removeRecursively();
        QFile::remove(_home->appHome() + QStringLiteral("/cfm.json"));
        _store = std::make_unique<AppConfig>(_module->request(), _module->coreConfig(),
                                             _module->systemProxy());
        runTask(_store->init());
        // Pushes made while the store starts are forgotten, so the tests count only their own.
        _server->clearRequests();
        // The uid is static and one test leaves it at 9. Setting it here gives the file name
        // 42.yaml that the other tests rely on.
        UserInfo::uid = 42;
    }

    // The store is built on the module's objects, so it goes after each test, while the module
    // still exists.
    void cleanup() { _store.reset(); }

    void accountProfileIsNamedAfterTheUserAndSelected() {
        ProfileController controller(_module->request(), *_store);
        runTask(controller.addProfile(subscription()));
        QCOMPARE(files(), QStringList{"42.yaml"});
        QCOMPARE(_store->selectedFile(), std::optional<QString>("42.yaml"));
        const auto& added = std::get<ProfileURL>(_store->profiles().front());
        QCOMPARE(added.name, QStringLiteral("账号"));
        QCOMPARE(added.userinfo->total, std::optional<qint64>(10));
        QFile file(_profiles + QStringLiteral("/42.yaml"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), profileYaml);
        // The push may still be under way when addProfile has finished, so it is polled for,
        // unlike the records and the file above.
        QTRY_COMPARE_WITH_TIMEOUT(pushedPaths(), QStringList{_profiles + "/42.yaml"}, patience);
    }

    // Adding twice keeps both records; the file is downloaded again under the same
    // name, and since the selection does not change nothing is pushed again.
    void addingTwiceThenRemovingTakesBoth() {
        ProfileController controller(_module->request(), *_store);
        runTask(controller.addProfile(subscription()));
        runTask(controller.addProfile(subscription()));
        QCOMPARE(files(), QStringList({"42.yaml", "42.yaml"}));
        QTRY_COMPARE_WITH_TIMEOUT(pushedPaths().size(), 1, patience);

        // Removal goes by file name, not by record, so one call takes both entries. The records
        // are gone on return, but the file may be deleted a little later and is polled for.
        controller.removeProfile(QStringLiteral("42.yaml"));
        QVERIFY(files().isEmpty());
        QCOMPARE(_store->selectedFile(), std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(_profiles + QStringLiteral("/42.yaml")), patience);
    }

    void removingTheSelectedSelectsTheFirstRemaining() {
        ProfileController controller(_module->request(), *_store);
        // Gives 7.yaml, 8.yaml and 9.yaml. Only the first add changes the selection, so only
        // 7.yaml is pushed here.
        for (qint64 uid : {7, 8, 9}) {
            UserInfo::uid = uid;
            runTask(controller.addProfile(subscription()));
        }
        VortanForMeConfigChanges choose;
        choose.selectedFile = QStringLiteral("8.yaml");
        _store->setState(choose);
        // Waiting for both pushes, 7.yaml from the first add and 8.yaml from the choice above,
        // fixes their order before the removal causes a third.
        QTRY_COMPARE_WITH_TIMEOUT(pushedPaths().size(), 2, patience);

        controller.removeProfile(QStringLiteral("8.yaml"));
        QCOMPARE(files(), QStringList({"7.yaml", "9.yaml"}));
        QCOMPARE(_store->selectedFile(), std::optional<QString>("7.yaml"));
        QTRY_COMPARE_WITH_TIMEOUT(
            pushedPaths(),
            QStringList({_profiles + "/7.yaml", _profiles + "/8.yaml", _profiles + "/7.yaml"}),
            patience);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(_profiles + QStringLiteral("/8.yaml")), patience);
        QVERIFY(QFile::exists(_profiles + QStringLiteral("/9.yaml")));
    }

    void failedDownloadAddsNothing() {
        ProfileController controller(_module->request(), *_store);
        // The server answers this path with 404. The failure has to reach the caller as a
        // non-empty text, with neither a record nor a file left behind.
        QVERIFY(
            !failureOf(controller.addProfile(subscription(QStringLiteral("/missing")))).isEmpty());
        QVERIFY(files().isEmpty());
        QVERIFY(!QFile::exists(_profiles + QStringLiteral("/42.yaml")));
    }

    void fileProfilesAreIgnored() {
        ProfileController controller(_module->request(), *_store);
        runTask(controller.addProfile(ProfileFile::defaultBean(
            QStringLiteral("local.yaml"), QStringLiteral("local"), QDateTime::currentDateTime())));
        QVERIFY(files().isEmpty());
        // Not even a download is tried: init() cleared the list, so any request here would come
        // from this call.
        QVERIFY(_server->requests().empty());
    }

    // A record whose file name leaves the profiles directory deletes nothing.
    void removeNeverDeletesOutsideTheProfilesDirectory() {
        // Seen from the profiles directory, ../config.yaml is exactly this file, so it must exist
        // for the check below to mean anything.
        const QString outside = _home->appHome() + QStringLiteral("/config.yaml");
        QFile file(outside);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("mixed-port: 7890\n");
        file.close();
        ProfileController controller(_module->request(), *_store);
        controller.removeProfile(QStringLiteral("../config.yaml"));
        // Deletion can happen after removeProfile returns, and something that must not happen
        // cannot be polled for. The event loop therefore runs for 200 ms before the check.
        QTest::qWait(200);
        QVERIFY(QFile::exists(outside));
    }

    void cleanupTestCase() { _module.reset(); }
};

QTEST_GUILESS_MAIN(ProfileControllerTest)
#include "profile_controller_test.moc"
