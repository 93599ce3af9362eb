/*
 * Checks how VortanForMeConfig is read from and saved to cfm.json, and how copyWith keeps the
 * selected file in step with the profile list. The file tests write or save a record, read it back
 * through formFile, and compare both the value and the bytes on disk. They share one home
 * directory and there is no cleanup between tests, so a test that leaves cfm.json behind has to
 * remove it itself; the defaults test depends on its absence. The copyWith tests work in memory
 * only.
 */
#include "bean/record_json.h"
#include "bean/vortan_for_me_config.h"
#include "utils/constants.h"
#include "utils/deployment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace pelora;

using OptionalText = std::optional<QString>;
using OptionalNames = std::optional<QStringList>;
// Both optional types are used as data columns, where an absent value has its own meaning.
Q_DECLARE_METATYPE(OptionalText)
Q_DECLARE_METATYPE(OptionalNames)

namespace {

// The time is fixed, so repeated calls build the same profile, and its 123 milliseconds show
// whether a round trip drops fractions of a second.
Profile profileNamed(const QString& file) {
    return ProfileURL::defaultBean(file, "name " + file,
                                   QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 123)),
                                   "http://127.0.0.1/" + file);
}

// Keeps the order of the names, which matters because copyWith falls back to the first profile.
std::vector<Profile> profilesNamed(const QStringList& files) {
    std::vector<Profile> profiles;
    for (const QString& file : files)
        profiles.push_back(profileNamed(file));
    return profiles;
}

// Reduces profiles to their file names, so a failed comparison prints a readable list.
QStringList filesOf(const std::vector<Profile>& profiles) {
    QStringList files;
    for (const Profile& profile : profiles)
        files << profileFile(profile);
    return files;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// mkpath also succeeds when the directory already exists. Creating it here lets a test run alone,
// before a save has made the home directory.
void writeAll(const QString& path, const QByteArray& content) {
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

} // namespace

class TestVortanForMeConfig : public QObject {
    Q_OBJECT

    QTemporaryDir _root;

    // A home below a directory that does not exist yet, so the first save must create it.
    QString home() const { return _root.filePath("support/pelora"); }
    QString path() const { return home() + "/cfm.json"; }

private slots:
    // homeDir must be set before filePath is used. The directory itself is not created here.
    void initTestCase() {
        QVERIFY(_root.isValid());
        Constants::homeDir.set(home());
        QCOMPARE(VortanForMeConfig::filePath(), path());
    }

    // Must run while cfm.json does not exist. A missing file is no error: formFile returns the
    // defaults, and reading must not create the file.
    void defaultsWithoutAFile() {
        const VortanForMeConfig defaults = VortanForMeConfig::defaultConfig();
        QVERIFY(defaults.profiles.empty());
        QVERIFY(!defaults.selectedFile && !defaults.tunIf);
        QCOMPARE(defaults.mmdbUrl, deployment::defaultMmdbUrl());
        QCOMPARE(defaults.delayTestUrl, deployment::defaultDelayTestUrl());
        QVERIFY(defaults.mmdbUrl.endsWith("/mmdb/Country.mmdb"));
        QVERIFY(defaults.delayTestUrl.endsWith("/generate_204"));

        QVERIFY(VortanForMeConfig::formFile() == defaults);
        QVERIFY(!QFile::exists(path()));
    }

    void saveCreatesDirectoriesAndReadsBack() {
        // No selection is passed, so copyWith picks "1.yaml", the first of the new list.
        VortanForMeConfig settings = VortanForMeConfig::defaultConfig().copyWith(
            {.profiles = profilesNamed({"1.yaml", "2.yaml"}), .tunIf = true});
        // push_back bypasses copyWith, but the selection stays valid because "1.yaml" is still in
        // the list. This profile is of the other variant type and has a UTC time, where the first
        // two use local time.
        settings.profiles.push_back(ProfileFile::defaultBean(
            "3.yaml", "local", QDateTime(QDate(2023, 1, 2), QTime(3, 4, 5), Qt::UTC)));
        // Index 1 is "2.yaml", a ProfileURL. std::get on index 2, the ProfileFile, would throw
        // std::bad_variant_access.
        std::get<ProfileURL>(settings.profiles[1]).userinfo = SubUserinfo{1, 2, 3, 4};

        settings.saveFile();

        QCOMPARE(QString::fromUtf8(readAll(path())), writeRecordText(settings));
        QVERIFY(VortanForMeConfig::formFile() == settings);
        // Hidden files are listed too, so a temporary file left by the save would show up.
        QCOMPARE(QDir(home()).entryList(QDir::Files | QDir::Hidden), QStringList{"cfm.json"});

        // A shorter record replaces the whole old content.
        const VortanForMeConfig emptied = settings.copyWith({.profiles = std::vector<Profile>{}});
        emptied.saveFile();
        QCOMPARE(QString::fromUtf8(readAll(path())), writeRecordText(emptied));
        QVERIFY(VortanForMeConfig::formFile() == emptied);
        QVERIFY(QFile::remove(path()));
    }

    void missingAddressesAreFilledIn() {
        // delay-test-url is left out on purpose, and mmdb-url differs from the default, so the
        // test sees one address filled in and the other kept.
        const QByteArray content =
            R"({"selected-file":null,"profiles":[],"tun-if":false,"mmdb-url":"http://own/m"})";
        writeAll(path(), content);
        const VortanForMeConfig settings = VortanForMeConfig::formFile();
        QCOMPARE(settings.mmdbUrl, QString("http://own/m"));
        QCOMPARE(settings.delayTestUrl, deployment::defaultDelayTestUrl());
        // An absent tunIf would not compare equal to false, so this shows that the stored false
        // was read.
        QVERIFY(settings.tunIf == false);
        // The default is filled in only in memory; reading must not write it back.
        QCOMPARE(readAll(path()), content);

        // The smallest accepted record: profiles is required, as the "no profiles" row below
        // shows.
        writeAll(path(), R"({"profiles":[]})");
        const VortanForMeConfig bare = VortanForMeConfig::formFile();
        QCOMPARE(bare.mmdbUrl, deployment::defaultMmdbUrl());
        QCOMPARE(bare.delayTestUrl, deployment::defaultDelayTestUrl());
        QVERIFY(QFile::remove(path()));
    }

    // An empty file is an error, unlike a missing one. The later problems name the exact member,
    // down to the list index, as in profiles[0].type.
    void badFilesFailAndStayAsTheyWere_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("problem");
        QTest::newRow("not JSON") << QByteArray("{\"profiles\": [") << "not valid JSON";
        QTest::newRow("empty") << QByteArray("") << "not valid JSON";
        QTest::newRow("an array") << QByteArray("[]") << "expected a JSON object";
        QTest::newRow("no profiles")
            << QByteArray(R"({"mmdb-url":"m"})") << "VortanForMeConfig.profiles: missing";
        QTest::newRow("profile of unknown type")
            << QByteArray(R"({"profiles":[{"type":"HTTP","file":"f","name":"n",)"
                          R"("time":"2024-03-05"}]})")
            << R"(VortanForMeConfig.profiles[0].type: expected "URL" or "FILE", got "HTTP")";
        QTest::newRow("wrong kind")
            << QByteArray(R"({"profiles":[],"tun-if":"yes"})")
            << R"(VortanForMeConfig.tun-if: expected true or false, got "yes")";
        // Leaving the address out gives the default, but an explicit null is refused.
        // selected-file, in contrast, may be null.
        QTest::newRow("address of the wrong kind")
            << QByteArray(R"({"profiles":[],"mmdb-url":null})")
            << "VortanForMeConfig.mmdb-url: required, got null";
    }

    void badFilesFailAndStayAsTheyWere() {
        QFETCH(QByteArray, content);
        QFETCH(QString, problem);
        writeAll(path(), content);
        try {
            VortanForMeConfig::formFile();
            QFAIL("reading a bad file succeeded");
        } catch (const std::runtime_error& error) {
            const QString message = QString::fromUtf8(error.what());
            // The message starts with the file path and then gives the problem, so the user can
            // tell which file to mend.
            QVERIFY2(message.startsWith(path() + ": ") && message.contains(problem), error.what());
        }
        QCOMPARE(readAll(path()), content);
        // Each row runs this function again, so the file is removed before the next one.
        QVERIFY(QFile::remove(path()));
    }

    // An absent newFiles or newSelected means the change is not requested. An engaged empty list
    // asks for all profiles to be removed.
    void copyWithRepairsTheSelection_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<OptionalText>("selected");
        QTest::addColumn<OptionalNames>("newFiles");
        QTest::addColumn<OptionalText>("newSelected");
        QTest::addColumn<QStringList>("expectedFiles");
        QTest::addColumn<OptionalText>("expectedSelected");

        const OptionalText none;
        const OptionalNames keep;
        // Values are wrapped in OptionalText or OptionalNames because Qt Test needs the exact
        // column type; a bare "a" would be stored as a QString.
        QTest::newRow("first profile added is selected")
            << QStringList{} << none << OptionalNames(QStringList{"a"}) << none << QStringList{"a"}
            << OptionalText("a");
        // "b" is gone, so the choice is "c", the first of the new list, and not "a", the first of
        // the old one.
        QTest::newRow("removing the selected one selects the first left")
            << QStringList{"a", "b", "c"} << OptionalText("b")
            << OptionalNames(QStringList{"c", "a"}) << none << QStringList{"c", "a"}
            << OptionalText("c");
        QTest::newRow("removing all clears the selection")
            << QStringList{"a", "b"} << OptionalText("a") << OptionalNames(QStringList{}) << none
            << QStringList{} << none;
        QTest::newRow("explicit selection")
            << QStringList{"a", "b"} << OptionalText("a") << keep << OptionalText("b")
            << QStringList{"a", "b"} << OptionalText("b");
        // "zz" matches nothing, and the result is the first profile "a", not the earlier selection
        // "b".
        QTest::newRow("unknown selection falls back to the first")
            << QStringList{"a", "b"} << OptionalText("b") << keep << OptionalText("zz")
            << QStringList{"a", "b"} << OptionalText("a");
        QTest::newRow("unrelated change keeps the selection")
            << QStringList{"a", "b"} << OptionalText("b") << keep << none << QStringList{"a", "b"}
            << OptionalText("b");
        // No change is requested here, yet the stale "gone" becomes "b": the repair also covers a
        // selection that was already wrong.
        QTest::newRow("selection read without a match is repaired")
            << QStringList{"b", "a"} << OptionalText("gone") << keep << none
            << QStringList{"b", "a"} << OptionalText("b");
        QTest::newRow("selection on an empty list is dropped")
            << QStringList{} << OptionalText("gone") << keep << OptionalText("x") << QStringList{}
            << none;
    }

    void copyWithRepairsTheSelection() {
        QFETCH(QStringList, files);
        QFETCH(OptionalText, selected);
        QFETCH(OptionalNames, newFiles);
        QFETCH(OptionalText, newSelected);
        QFETCH(QStringList, expectedFiles);
        QFETCH(OptionalText, expectedSelected);

        // Built directly, without copyWith, so a selection that matches no profile can stand here
        // as the starting point.
        const VortanForMeConfig before{selected, profilesNamed(files), "m", "d", true};
        VortanForMeConfigChanges changes{.selectedFile = newSelected};
        // changes.profiles is assigned only when the row has a new list. Otherwise it stays absent
        // and the old list is kept.
        if (newFiles)
            changes.profiles = profilesNamed(*newFiles);
        const VortanForMeConfig after = before.copyWith(changes);

        QCOMPARE(filesOf(after.profiles), expectedFiles);
        // Absence is turned into a marker that no row uses as a file name, so an absent and a
        // present selection cannot compare equal.
        QCOMPARE(after.selectedFile.value_or("<absent>"), expectedSelected.value_or("<absent>"));
        QCOMPARE(after.mmdbUrl, QString("m"));
        QCOMPARE(after.delayTestUrl, QString("d"));
        QVERIFY(after.tunIf == true);
    }

    void copyWithReplacesTheOtherFields() {
        const VortanForMeConfig before{std::nullopt, {}, "m", "d", std::nullopt};
        const VortanForMeConfig after =
            before.copyWith({.mmdbUrl = "m2", .delayTestUrl = "d2", .tunIf = false});
        // tunIf goes from absent to false, which shows that false counts as a given value and not
        // as "unchanged".
        QVERIFY(after == (VortanForMeConfig{std::nullopt, {}, "m2", "d2", false}));
        // With no profiles and no selection there is nothing to repair, so an empty change must
        // return an equal record.
        QVERIFY(before.copyWith({}) == before);
    }
};

QTEST_GUILESS_MAIN(TestVortanForMeConfig)
#include "tst_vortan_for_me_config.moc"
