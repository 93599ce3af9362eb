/*
 * Checks how Config::saveFile merges a Config into config.yaml in the home directory, and how copy
 * and copyWith derive new values. The usual path is to put known bytes in the file, save, and
 * compare what is then on disk with the expected text, with the leading comment line cut off by
 * members. The tests share one temporary home, which initTestCase must install in
 * Constants::homeDir before a save runs. Several tests also list that directory, so a stray file
 * left by a save fails them.
 */
#include "bean/config.h"
#include "utils/constants.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <thread>
#include <yaml-cpp/yaml.h>

using namespace pelora;

// Lets Config be a test data column and be read by QFETCH. The macro must stand at global scope,
// hence the qualified name.
Q_DECLARE_METATYPE(pelora::Config)

namespace {

// A file that cannot be opened gives an empty array, the same as an empty file, so callers that
// care check existence separately.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Returns void because QVERIFY and QCOMPARE expand to a plain return on failure.
void writeAll(const QString& path, const QByteArray& content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// The file without its first line, which must be a comment.
QByteArray members(const QByteArray& content) {
    // "# x\nport: 1\n" gives "port: 1\n". Without a leading comment line the result is a message
    // holding the content, so the caller's QCOMPARE fails and shows what was found.
    const qsizetype end = content.indexOf('\n');
    if (!content.startsWith('#') || end < 0)
        return "first line is not a comment: " + content;
    return content.mid(end + 1);
}

} // namespace

class TestConfigYaml : public QObject {
    Q_OBJECT

    QTemporaryDir _home;

    QString path() const { return _home.filePath("config.yaml"); }

    // Hidden is included so that a leftover file with a dot name is seen too. Directories are not
    // listed.
    QStringList homeEntries() const {
        return QDir(_home.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private slots:
    // Qt Test runs this once before the other tests. The path comparison proves that saves go to
    // the temporary directory and not to a real home.
    void initTestCase() {
        QVERIFY(_home.isValid());
        Constants::homeDir.set(_home.path());
        QCOMPARE(Config::filePath(), path());
    }

    // Runs before each test function and each data row, so a case starts without a file unless it
    // writes one.
    void init() { QFile::remove(path()); }

    // A null "before" means there is no file at all, while QByteArray("") means an existing file
    // of zero bytes. "after" leaves out the leading comment line.
    void saveFile_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<Config>("config");
        QTest::addColumn<QByteArray>("after");

        QTest::newRow("first save of the default")
            << QByteArray() << Config::defaultConfig() << QByteArray("mixed-port: 7890\n");
        QTest::newRow("empty file")
            << QByteArray("") << Config::defaultConfig() << QByteArray("mixed-port: 7890\n");
        // The positional values are mixed, redir and tproxy port, but the file lists redir-port,
        // tproxy-port, mixed-port. The engaged Tun must leave no trace in the output.
        QTest::newRow("new members appended in the fixed order, tun never written")
            << QByteArray()
            << Config{7890, 7891, 7892, true, Mode::Rule, LogLevel::info, false, Tun{true}}
            << QByteArray("redir-port: 7891\ntproxy-port: 7892\nmixed-port: 7890\n"
                          "allow-lan: true\nmode: \"Rule\"\nlog-level: \"info\"\nipv6: false\n");
        // Only mode is set for writing, so "rule" becomes "Global" on its old line and no other
        // member is added. The file's own tun stays {enable: false} although the Config holds
        // Tun{true}. The old comment goes, '' becomes "" and ~ becomes null.
        QTest::newRow("hand-written members kept in place, maps and lists in flow form")
            << QByteArray("# by hand\nport: 7890\nmode: rule\ndns:\n  enable: true\n"
                          "  nameserver:\n    - 1.1.1.1\n    - 8.8.8.8\nrules:\n"
                          "  - MATCH,DIRECT\nexternal-controller: 127.0.0.1:9090\n"
                          "secret: ''\nratio: 1.5\nkeep: ~\ntun:\n  enable: false\n")
            << Config{.mode = Mode::Global, .tun = Tun{true}}
            << QByteArray("port: 7890\nmode: \"Global\"\n"
                          "dns: {enable: true, nameserver: [1.1.1.1, 8.8.8.8]}\n"
                          "rules: [\"MATCH,DIRECT\"]\nexternal-controller: \"127.0.0.1:9090\"\n"
                          "secret: \"\"\nratio: 1.5\nkeep: null\ntun: {enable: false}\n");
        // mixed-port changes from 1 to 2 in place, the unset allowLan leaves the file's false
        // alone, and ipv6 goes to the end.
        QTest::newRow("existing member replaced, new one appended")
            << QByteArray("# x\nmixed-port: 1\nallow-lan: false\n")
            << Config{.mixedPort = 2, .ipv6 = true}
            << QByteArray("mixed-port: 2\nallow-lan: false\nipv6: true\n");
        // An empty Config sets no member, so this shows the rewrite alone: "7890" must keep its
        // quotes, or it would read back as a number.
        QTest::newRow("quoted numbers stay text")
            << QByteArray("label: \"7890\"\n") << Config{} << QByteArray("label: \"7890\"\n");
    }

    void saveFile() {
        QFETCH(QByteArray, before);
        QFETCH(Config, config);
        QFETCH(QByteArray, after);
        // isNull, not isEmpty, tells the row without a file from the row with an empty one.
        if (!before.isNull())
            writeAll(path(), before);
        QVERIFY(!before.isNull() || !Config::fileExist());

        config.saveFile();

        QVERIFY(Config::fileExist());
        QCOMPARE(members(readAll(path())), after);
        QCOMPARE(homeEntries(), QStringList{"config.yaml"});
        // Saving again changes nothing: the file reads back as it was written.
        config.saveFile();
        QCOMPARE(members(readAll(path())), after);
    }

    void textsAreEscapedAndRoundTrip() {
        const std::map<std::string, std::string> texts{
            {"quote", "say \"hi\""},
            {"backslash", "C:\\dir\\file"},
            {"newline", "line one\nline two\r\n"},
            {"tab and colon", "a\tb: c # not a comment"},
            {"unicode", "加速器 ✓"},
            {"leading blank", " x"},
        };
        // The input is single-quoted while the saved text is expected in double quotes, so the
        // values must really be parsed and escaped again, not copied through.
        YAML::Emitter fixture;
        fixture << YAML::BeginMap;
        for (const auto& [key, text] : texts)
            fixture << YAML::Key << key << YAML::Value << YAML::SingleQuoted << text;
        fixture << YAML::EndMap;
        writeAll(path(), QByteArray(fixture.c_str()) + "\n");

        Config{.logLevel = LogLevel::debug}.saveFile();

        const QByteArray written = readAll(path());
        // With the C++ escapes removed, the line on disk is quote: "say \"hi\"".
        QVERIFY2(written.contains("quote: \"say \\\"hi\\\"\"\n"), written.constData());
        QVERIFY2(written.contains("backslash: \"C:\\\\dir\\\\file\"\n"), written.constData());
        const YAML::Node reread = YAML::LoadFile(path().toStdString());
        for (const auto& [key, text] : texts)
            QCOMPARE(reread[key].as<std::string>(), text);
        QCOMPARE(reread["log-level"].as<std::string>(), std::string("debug"));
        // Six texts plus the added log-level make seven members, so nothing was lost or added
        // besides.
        QCOMPARE(reread.size(), texts.size() + 1);
    }

    // The first two rows fail in the parser. The last two are valid YAML whose top level is a list
    // or a single word, so there are no members to merge into.
    void brokenFileFailsAndStaysAsItWas_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("problem");
        QTest::newRow("unclosed flow list")
            << QByteArray("rules: [a, b\nport: 1\n") << "not valid YAML";
        QTest::newRow("bad indentation") << QByteArray("a: 1\n  b: 2\n") << "not valid YAML";
        QTest::newRow("a list, not settings") << QByteArray("- a\n- b\n") << "not a YAML mapping";
        QTest::newRow("a bare word") << QByteArray("hello\n") << "not a YAML mapping";
    }

    void brokenFileFailsAndStaysAsItWas() {
        QFETCH(QByteArray, content);
        QFETCH(QString, problem);
        writeAll(path(), content);
        try {
            Config::defaultConfig().saveFile();
            QFAIL("saving over a broken file succeeded");
        } catch (const std::runtime_error& error) {
            // The message must name both the file and the kind of problem.
            const QString message = QString::fromUtf8(error.what());
            QVERIFY2(message.contains(path()) && message.contains(problem), error.what());
        }
        QCOMPARE(readAll(path()), content);
        QCOMPARE(homeEntries(), QStringList{"config.yaml"});
    }

    void replacedFileKeepsItsPermissions() {
        writeAll(path(), "port: 1\n");
        // This is mode 0644. The User flags stand for the current user, who owns the file, and
        // QFile::permissions reports them as well, so the exact comparison below needs them.
        const auto shared = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                            QFile::ReadOther | QFile::ReadUser | QFile::WriteUser;
        QVERIFY(QFile::setPermissions(path(), shared));
        Config::defaultConfig().saveFile();
        QCOMPARE(QFile::permissions(path()), shared);
        QCOMPARE(members(readAll(path())), QByteArray("port: 1\nmixed-port: 7890\n"));
    }

    void unreadableFileFails() {
        // A directory in the file's place cannot be opened for reading as a file, whatever the
        // permissions of the user running the test.
        QVERIFY(QDir(_home.path()).mkdir("config.yaml"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, Config::defaultConfig().saveFile());
        // rmdir succeeds only on an empty directory, so this also shows that nothing was put
        // inside. It is needed as cleanup because QFile::remove in init does not delete
        // directories.
        QVERIFY(QDir(_home.path()).rmdir("config.yaml"));
        QVERIFY(homeEntries().isEmpty());
    }

    void overlappingSavesLeaveOneWholeFile() {
        writeAll(path(), "# x\nport: 1\n");
        // Each thread saves its own port 25 times. An exception leaving the thread function would
        // end the whole program, so a save that fails on a half-written file cannot go unnoticed.
        const auto saveMany = [](qint64 port) {
            for (int i = 0; i < 25; ++i)
                Config{.mixedPort = port}.saveFile();
        };
        std::thread first(saveMany, 1111);
        std::thread second(saveMany, 2222);
        first.join();
        second.join();
        const QByteArray after = members(readAll(path()));
        // Either thread may save last, so both ports are accepted. "port: 1" must survive all 50
        // saves, which it would not if one of them had read an empty or missing file.
        QVERIFY2(after == "port: 1\nmixed-port: 1111\n" || after == "port: 1\nmixed-port: 2222\n",
                 after.constData());
        QCOMPARE(homeEntries(), QStringList{"config.yaml"});
    }

    void copyAndCopyWith() {
        const Config running{7890,       std::nullopt,   7892, false,
                             Mode::Rule, LogLevel::info, true, Tun{true}};
        QVERIFY(running.copy() == running);

        const Config global = running.copyWith({.mode = Mode::Global});
        QVERIFY(global.mode == Mode::Global);
        QVERIFY(global.tun == running.tun);
        QVERIFY(global.tunEnable() == true);
        // Setting the mode back gives an equal value, so the first copyWith changed nothing else.
        QVERIFY(global.copyWith({.mode = Mode::Rule}) == running);

        const Config changed = running.copyWith({.redirPort = 1,
                                                 .tproxyPort = 2,
                                                 .mixedPort = 3,
                                                 .allowLan = true,
                                                 .logLevel = LogLevel::silent,
                                                 .ipv6 = false});
        // Config takes the mixed port first, so 3, 1, 2 here matches redir 1, tproxy 2, mixed 3
        // above. Swapped ports would still compile. Mode and tun were not passed and keep their
        // old values.
        QVERIFY(changed == (Config{3, 1, 2, true, Mode::Rule, LogLevel::silent, false, Tun{true}}));
        QVERIFY(running.copyWith({}) == running);

        // With no Tun, or one left at its defaults, the result must test as false. An explicit
        // Tun{false} must compare equal to false.
        QVERIFY(!Config{}.tunEnable());
        QVERIFY(!Config{.tun = Tun{}}.tunEnable());
        QVERIFY(Config{.tun = Tun{false}}.tunEnable() == false);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestConfigYaml)
#include "tst_config_yaml.moc"
