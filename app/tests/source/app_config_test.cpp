// The client settings store: cfm.json loading and saving, the profile push (seen
// by a scripted controller that records every request) and the system proxy
// through the real gsettings, read back by a separate gsettings process.
#include "app_module.h"
#include "bean/record_json.h"
#include "desktop_composition.h"
#include "gsettings_keyfile.h"
#include "platform/system_proxy_linux.h"
#include "run_task.h"
#include "scripted_http_server.h"
#include "source/app_config.h"
#include "source/core_config.h"
#include "utils/deployment.h"
#include "utils/message_exception.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <memory>

using namespace pelora;
using namespace pelora::test;
using Reply = ScriptedHttpServer::Reply;

namespace {
// Runs AppConfig against one desktop composition shared by the whole class: a scripted controller
// answers the profile pushes and gsettings holds the proxy state. Each test builds its own store,
// which reads cfm.json only when its init() runs. The fixture's init() clears the files and the
// recorded requests, but the core configuration, the proxy settings and the scripted reply carry
// over, so a test that depends on those sets them itself. Saves and pushes may land later on the
// event loop, so expected effects are polled for up to this many milliseconds.
constexpr int patience = 30000;

// A file that cannot be opened reads as empty, so a test can poll for content without first
// checking that the file exists.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent directory first, because init() removes the profiles directory before each
// test. The file is closed, and so flushed, by the time this returns.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Aborts the whole program: QFAIL would only return from this helper and let the test go on
    // without its file.
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(content);
}

ProfileURL profile(const QString& file) {
    return ProfileURL::defaultBean(file, file, QDateTime::currentDateTime(),
                                   QStringLiteral("http://127.0.0.1:9/sub"));
}

// A field left unset keeps the store's value, so each of these helpers changes one setting. An
// empty list still counts as a value: withProfiles({}) removes the profiles and with them the
// selection.
VortanForMeConfigChanges withProfiles(std::vector<Profile> profiles) {
    VortanForMeConfigChanges changes;
    changes.profiles = std::move(profiles);
    return changes;
}

VortanForMeConfigChanges withSelection(const QString& file) {
    VortanForMeConfigChanges changes;
    changes.selectedFile = file;
    return changes;
}

// Passing false is a change too; missingAddressesAreFilledIn uses it just to cause a save.
VortanForMeConfigChanges withTunIf(bool tunIf) {
    VortanForMeConfigChanges changes;
    changes.tunIf = tunIf;
    return changes;
}

} // namespace

class AppConfigTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DesktopComposition> _desktop;
    // Both pointers borrow from _desktop and are valid only between initTestCase() and
    // cleanupTestCase().
    ScriptedHttpServer* _controller = nullptr;
    AppModule* _module = nullptr;
    QString _cfm;
    QString _profiles;

    // Gives a store separate from the module's own, sharing its request, core configuration and
    // system proxy. It is returned before init(), so nothing has been loaded from cfm.json yet.
    std::unique_ptr<AppConfig> freshStore() {
        return std::make_unique<AppConfig>(_module->request(), _module->coreConfig(),
                                           _module->systemProxy());
    }

    // Lists the path named in each recorded push. A body that is not JSON or has no path yields an
    // empty string rather than being skipped, so an unexpected request still breaks a comparison.
    QStringList pushedPaths() const {
        QStringList paths;
        for (const auto& request : _controller->requestsTo("PUT", "/configs"))
            paths << QJsonDocument::fromJson(request.body).object().value("path").toString();
        return paths;
    }

private slots:
    void initTestCase() {
        _desktop = std::make_unique<DesktopComposition>();
        // A failure here makes Qt Test skip every test function, so none of them runs against a
        // missing gsettings.
        if (!_desktop->hasGsettings)
            QFAIL("gsettings (libglib2.0-bin) is required");
        _controller = &_desktop->controller;
        _module = _desktop->module.get();
        // 204 is the one status the push takes as success; asyncProfile() scripts others and puts
        // this one back.
        _controller->reply("PUT", "/configs", Reply{204});
        _cfm = _desktop->home.appHome() + QStringLiteral("/cfm.json");
        _profiles = _desktop->home.appHome() + QStringLiteral("/profiles");
    }

    // Qt Test calls this before each test function and again before each data row.
    void init() {
        QFile::remove(_cfm);
        QDir(_profiles).removeRecursively();
        _controller->clearRequests();
    }

    void noFileGivesDefaultsUntilTheFirstChange() {
        auto store = freshStore();
        runTask(store->init());
        QCOMPARE(store->vortanForMe(), VortanForMeConfig::defaultConfig());
        QCOMPARE(store->mmdbUrl(), deployment::defaultMmdbUrl());
        QCOMPARE(store->profilesDir(), _profiles);
        // Absence cannot be polled for, so the test waits a fixed time in which a save caused by
        // loading alone would show up.
        QTest::qWait(1500);
        QVERIFY(!QFile::exists(_cfm));

        store->setState(withTunIf(true));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(_cfm), patience);
        const QJsonObject saved = QJsonDocument::fromJson(readFile(_cfm)).object();
        QCOMPARE(saved.value("tun-if").toBool(), true);
        // isNull() is true only for a JSON null; a missing key gives an undefined value. The key
        // must therefore be written even with nothing selected.
        QVERIFY(saved.value("selected-file").isNull());
        QVERIFY(pushedPaths().isEmpty());
    }

    void missingAddressesAreFilledIn() {
        writeFile(_cfm, R"({"profiles": [], "selected-file": null})");
        auto store = freshStore();
        runTask(store->init());
        QCOMPARE(store->mmdbUrl(), deployment::defaultMmdbUrl());
        QCOMPARE(store->delayTestUrl(), deployment::defaultDelayTestUrl());

        store->setState(withTunIf(false));
        // The file already exists, written by the test itself, so the wait is for a key that only
        // the store's save can add.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(_cfm).contains("delay-test-url"), patience);
        const QJsonObject saved = QJsonDocument::fromJson(readFile(_cfm)).object();
        QCOMPARE(saved.value("mmdb-url").toString(), deployment::defaultMmdbUrl());
    }

    // The rows break at different depths: text cut off before it is valid JSON, an object without
    // its profiles, and a full profile entry whose type is not recognised.
    void badFileFailsInitAndStaysUntouched_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not json") << QByteArray("{\"profiles\": [");
        QTest::newRow("no profiles") << QByteArray(R"({"selected-file": null})");
        QTest::newRow("unknown type")
            << QByteArray(R"({"profiles": [{"file": "1.yaml", "name": "a", "type": "GIST",
                              "time": "2024-03-05 07:08:09.123"}]})");
    }
    void badFileFailsInitAndStaysUntouched() {
        QFETCH(QByteArray, content);
        writeFile(_cfm, content);
        auto store = freshStore();
        const QString failure = failureOf(store->init());
        QVERIFY2(failure.contains("cfm.json"), qPrintable(failure));
        QCOMPARE(readFile(_cfm), content);
        // The second comparison catches a delayed save that would replace the user's file with
        // defaults after the failed load.
        QTest::qWait(1200);
        QCOMPARE(readFile(_cfm), content);
    }

    // Profiles whose files are gone are dropped and the selection moves to the
    // first remaining one; loading pushes nothing.
    void missingProfileFilesAreDropped() {
        VortanForMeConfig stored = VortanForMeConfig::defaultConfig();
        stored.profiles = {profile("1.yaml"), profile("2.yaml"), profile("3.yaml")};
        stored.selectedFile = QStringLiteral("1.yaml");
        writeFile(_cfm, writeRecordText(stored).toUtf8());
        // Only two of the three listed profiles get a file. The selected 1.yaml is dropped, two
        // profiles remain, and the selection lands on 2.yaml, the first of them.
        writeFile(_profiles + QStringLiteral("/2.yaml"), "proxies: []\n");
        writeFile(_profiles + QStringLiteral("/3.yaml"), "proxies: []\n");

        auto store = freshStore();
        runTask(store->init());
        QCOMPARE(store->profiles().size(), std::size_t(2));
        QCOMPARE(profileFile(store->profiles()[0]), QStringLiteral("2.yaml"));
        QCOMPARE(store->selectedFile(), std::optional<QString>("2.yaml"));
        QVERIFY(store->active().has_value());
        QCOMPARE(profileFile(*store->active()), QStringLiteral("2.yaml"));
        QTest::qWait(500);
        QVERIFY(pushedPaths().isEmpty());
    }

    // The push follows the selection only: the first profile, an explicit
    // choice; not other settings, not a list change that keeps the selection.
    void profileIsPushedOnlyWhenTheSelectionChanges() {
        auto store = freshStore();
        runTask(store->init());
        QSignalSpy selection(store.get(), &AppConfig::selectedFileChanged);

        // No selection is given: the store picks the first profile by itself when it had none.
        store->setState(withProfiles({profile("1.yaml")}));
        QCOMPARE(store->selectedFile(), std::optional<QString>("1.yaml"));
        QTRY_COMPARE_WITH_TIMEOUT(pushedPaths(), QStringList{_profiles + "/1.yaml"}, patience);

        // Neither this change nor the longer list may push. If one did, a second 1.yaml would
        // stand before 2.yaml and the exact list below would never match.
        store->setState(withTunIf(true));
        store->setState(withProfiles({profile("1.yaml"), profile("2.yaml")}));
        store->setState(withSelection(QStringLiteral("2.yaml")));
        QTRY_COMPARE_WITH_TIMEOUT(
            pushedPaths(), QStringList({_profiles + "/1.yaml", _profiles + "/2.yaml"}), patience);

        store->setState(withProfiles({}));
        QCOMPARE(store->selectedFile(), std::nullopt);
        // The three changes are none to 1.yaml, 1.yaml to 2.yaml, and 2.yaml to none. Losing the
        // selection signals but pushes nothing, as the final list of three paths confirms.
        QCOMPARE(selection.count(), 3);
        store->setState(withProfiles({profile("3.yaml")}));
        QTRY_COMPARE_WITH_TIMEOUT(
            pushedPaths(),
            QStringList({_profiles + "/1.yaml", _profiles + "/2.yaml", _profiles + "/3.yaml"}),
            patience);
    }

    // With nothing selected there is nothing to push, which counts as success. With a selection
    // the result depends on the status, and even 200 is a failure.
    void asyncProfile_data() {
        QTest::addColumn<bool>("selected");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("result");
        QTest::newRow("nothing selected") << false << 204 << true;
        QTest::newRow("pushed") << true << 204 << true;
        QTest::newRow("not 204") << true << 200 << false;
    }
    void asyncProfile() {
        QFETCH(bool, selected);
        QFETCH(int, status);
        QFETCH(bool, result);
        _controller->reply("PUT", "/configs", Reply{status});
        auto store = freshStore();
        if (selected)
            store->setState(withProfiles({profile("5.yaml")}));
        QCOMPARE(runTask(store->asyncProfile()), result);
        // Checked as soon as the task ends: by then exactly one push has been recorded, or none
        // without a selection.
        QCOMPARE(pushedPaths(), selected ? QStringList{_profiles + "/5.yaml"} : QStringList{});
        // init() clears requests but not scripted replies, so the 200 of the last row would
        // otherwise reach later tests.
        _controller->reply("PUT", "/configs", Reply{204});
    }

    void openProxyNeedsAMixedPort() {
        _module->coreConfig().setVortan(Config{});
        auto store = freshStore();
        try {
            runTask(store->openProxy());
            // Reached only if openProxy() did not throw; QFAIL records the failure and returns, so
            // the handler below does not see it.
            QFAIL("openProxy must refuse a missing mixed port");
        } catch (const MessageException& error) {
            QCOMPARE(error.message(), QStringLiteral("未设置代理端口"));
        }
        QCOMPARE(store->systemProxy(), false);
    }

    // Set points the SOCKS proxy at the mixed port; clear only switches the
    // proxies off, so the user's own hosts, ports and PAC address survive.
    void systemProxySetAndClearKeepsTheUsersSettings() {
        // gsettings reads and prints values in GVariant text form: strings carry their own single
        // quotes, while numbers and booleans do not. The expected values below follow that.
        const QString schema = QStringLiteral("org.gnome.system.proxy");
        gsettingsSet(schema, "autoconfig-url", "'http://wpad.example/proxy.pac'");
        gsettingsSet(schema + ".http", "enabled", "true");
        gsettingsSet(schema + ".http", "host", "'10.0.0.1'");
        gsettingsSet(schema + ".http", "port", "8080");
        gsettingsSet(schema + ".https", "host", "'10.0.0.2'");
        gsettingsSet(schema + ".https", "port", "3128");
        gsettingsSet(schema, "mode", "'auto'");

        Config config;
        // The SOCKS port read back below must be this number, which shows that it comes from the
        // core configuration.
        config.mixedPort = 17890;
        _module->coreConfig().setVortan(config);
        auto store = freshStore();
        QSignalSpy switched(store.get(), &AppConfig::systemProxyChanged);

        runTask(store->openProxy());
        QCOMPARE(store->systemProxy(), true);
        QCOMPARE(switched.count(), 1);
        QCOMPARE(gsettingsGet(schema, "mode"), QStringLiteral("'manual'"));
        QCOMPARE(gsettingsGet(schema + ".socks", "host"), QStringLiteral("'127.0.0.1'"));
        QCOMPARE(gsettingsGet(schema + ".socks", "port"), QStringLiteral("17890"));

        runTask(store->closeProxy());
        QCOMPARE(store->systemProxy(), false);
        QCOMPARE(gsettingsGet(schema, "mode"), QStringLiteral("'none'"));
        QCOMPARE(gsettingsGet(schema + ".http", "enabled"), QStringLiteral("false"));
        // Each place joins schema and key with a bar: the first entry splits into
        // org.gnome.system.proxy.http and host.
        const QList<std::pair<QString, QString>> kept{
            {schema + ".http|host", "'10.0.0.1'"},
            {schema + ".http|port", "8080"},
            {schema + ".https|host", "'10.0.0.2'"},
            {schema + ".https|port", "3128"},
            {schema + "|autoconfig-url", "'http://wpad.example/proxy.pac'"},
        };
        for (const auto& [place, value] : kept) {
            const QStringList schemaAndKey = place.split(u'|');
            QCOMPARE(gsettingsGet(schemaAndKey[0], schemaAndKey[1]), value);
        }

        // Clearing never looks at systemProxy: a proxy switched on elsewhere goes off too.
        gsettingsSet(schema, "mode", "'auto'");
        gsettingsSet(schema + ".http", "enabled", "true");
        runTask(store->closeProxy());
        QCOMPARE(gsettingsGet(schema, "mode"), QStringLiteral("'none'"));
        QCOMPARE(gsettingsGet(schema + ".http", "enabled"), QStringLiteral("false"));
        QCOMPARE(gsettingsGet(schema + ".http", "host"), QStringLiteral("'10.0.0.1'"));
    }

    // A failing command fails the operation with its output; the flag stays.
    void failingCommandThrowsWithItsOutput() {
        Config config;
        config.mixedPort = 17890;
        _module->coreConfig().setVortan(config);
        // ls takes the place of gsettings: it starts normally, but fails on the schema name as a
        // file it cannot find and repeats that name in its error output. This lets the test check
        // for both the exit code and the output.
        LinuxSystemProxy broken(QStandardPaths::findExecutable(QStringLiteral("ls")), QString());
        AppConfig store(_module->request(), _module->coreConfig(), broken);
        const QString failure = failureOf(store.openProxy());
        QVERIFY2(failure.contains("exit code") && failure.contains("org.gnome.system.proxy"),
                 qPrintable(failure));
        QCOMPARE(store.systemProxy(), false);

        // With no command to run at all, clearing must report a failure instead of passing as
        // done.
        LinuxSystemProxy none{QString(), QString()};
        QVERIFY(!failureOf(none.clear()).isEmpty());
    }

    void cleanupTestCase() { _desktop.reset(); }
};

// The store needs no widgets, so a QCoreApplication is enough; it still provides the event loop
// that the polling waits rely on.
QTEST_GUILESS_MAIN(AppConfigTest)
#include "app_config_test.moc"
