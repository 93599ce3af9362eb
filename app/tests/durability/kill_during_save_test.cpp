// A writer of cfm.json, config.yaml and user.dat is killed with SIGKILL at
// random moments while it saves: each file must then hold one whole generation,
// at least the first one the writer reported, and temporary files must not pile
// up.
#include "bean/vortan_for_me_config.h"
#include "pages/user/saved_session.h"
#include "saved_generation.h"
#include "temp_home.h"
#include "utils/constants.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <csignal>
#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

using namespace pelora;

namespace {

// Each round costs one writer process and less than 20 ms of saving after its report, so a higher
// count hits more points of a save at little cost.
constexpr int kills = 200;

// The generation a file holds; fails the test when it is not exactly one generation's content.
qint64 cfmGeneration() {
    // Generation 42 ends its mmdbUrl in "/mmdb/42", so the last section gives 42. Text that is no
    // number turns into 0 and then fails the comparison, as generation 0's URL ends in "0".
    const VortanForMeConfig read = VortanForMeConfig::formFile();
    const qint64 n = read.mmdbUrl.section(u'/', -1).toLongLong();
    if (!(read == test::cfmOfGeneration(n)))
        throw std::runtime_error("cfm.json is not one generation's content");
    return n;
}

qint64 configGeneration() {
    // Reads the file with yaml-cpp instead of through Config, so the result does not rest on the
    // client's own reader. A missing or mistyped key makes as<>() throw, which the test's catch
    // turns into a failed round.
    const YAML::Node root = YAML::LoadFile(Config::filePath().toStdString());
    const qint64 n = root["mixed-port"].as<qint64>();
    const Config expected = test::configOfGeneration(n);
    const bool whole =
        root["redir-port"].as<qint64>() == *expected.redirPort &&
        root["allow-lan"].as<bool>() == *expected.allowLan &&
        root["ipv6"].as<bool>() == *expected.ipv6 &&
        root["mode"].as<std::string>() == ModeValue::value(*expected.mode).toStdString();
    if (!whole)
        throw std::runtime_error("config.yaml is not one generation's content");
    return n;
}

qint64 sessionGeneration() {
    const nlohmann::json saved = SavedSession::read();
    // uid is the plain n, so it names the generation that the other fields are compared with. at()
    // throws on a missing key.
    const qint64 n = saved.at("uid").get<qint64>();
    const auto expected = test::sessionOfGeneration(n);
    if (SavedSession::tokenOf(saved) != expected.token ||
        saved.at("sublink").get<std::string>() != expected.sublink.toStdString() ||
        saved.at("expire_in").get<std::string>() != expected.expireIn.toStdString())
        throw std::runtime_error("user.dat is not one generation's content");
    return n;
}

} // namespace

class KillDuringSaveTest : public QObject {
    Q_OBJECT

private slots:
    void everyFileIsWholeAfterEveryKill() {
        test::TempHome home;
        Constants::homeDir.resetForTests();
        Constants::homeDir.set(home.appHome());
        const QStringList expectedFiles{QStringLiteral("cfm.json"), QStringLiteral("config.yaml"),
                                        QStringLiteral("user.dat")};
        int betweenFiles = 0;
        int leftovers = 0;
        for (int round = 0; round < kills; ++round) {
            // Round 0 starts at 1, round 1 at 1000001. As long as a writer saves fewer than a
            // million generations, a value below `first` can only have been left by an earlier
            // round.
            const qint64 first = qint64(round) * 1000000 + 1;
            QProcess writer;
            writer.start(QStringLiteral(PELORA_SAVE_WRITER),
                         {home.appHome(), QString::number(first)});
            QVERIFY2(writer.waitForStarted(), qPrintable(writer.errorString()));
            // The writer reports once its first generation is complete and keeps saving.
            QVERIFY(writer.waitForReadyRead(60000));
            // Between 0 and 19999 microseconds, so that the kill falls at varying points of the
            // three saves.
            QThread::usleep(QRandomGenerator::global()->bounded(20000));
            ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
            QVERIFY(writer.waitForFinished(60000));
            // Death by a signal counts as CrashExit. A writer that had returned by itself, as it
            // does on wrong arguments, would show NormalExit.
            QCOMPARE(writer.exitStatus(), QProcess::CrashExit);

            try {
                const qint64 nextCfm = cfmGeneration();
                const qint64 nextConfig = configGeneration();
                const qint64 nextSession = sessionGeneration();
                QVERIFY2(nextCfm >= first && nextConfig >= first && nextSession >= first,
                         "a file went back to a generation older than the writer's first");
                // The writer saves cfm.json, then config.yaml, then user.dat, so a kill on the way
                // leaves files of different generations. That is allowed and only counted:
                // wholeness is asked of each file, not of the three together.
                if (nextCfm != nextConfig || nextConfig != nextSession)
                    ++betweenFiles;
            } catch (const std::exception& error) {
                QFAIL(qPrintable(QStringLiteral("after kill %1: %2")
                                     .arg(round + 1)
                                     .arg(QString::fromUtf8(error.what()))));
            }
            // A kill between writing and renaming leaves that one save's file beside its
            // target; the next save removes it.
            QStringList files = QDir(home.appHome()).entryList(QDir::Files | QDir::Hidden);
            // The pattern wants a dot and six word characters after the whole name, as in
            // cfm.json.a1B2c3; escape() keeps the name's own dot from matching any character.
            for (const QString& name : expectedFiles) {
                const QStringList left = files.filter(
                    QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(name) +
                                       QStringLiteral("\\.\\w{6}$")));
                leftovers += int(left.size());
                // Two would mean that a leftover of an earlier round outlived this round's writer,
                // which had saved each file at least once before the kill.
                QVERIFY2(left.size() <= 1, qPrintable(left.join(QStringLiteral(", "))));
                for (const QString& one : left)
                    files.removeOne(one);
            }
            // entryList sorts by name unless told otherwise, and expectedFiles is written in that
            // order. With the leftovers taken out above, equality also rules out a stray or
            // missing file.
            QVERIFY2(files == expectedFiles,
                     qPrintable(QStringLiteral("after kill %1 the home holds %2")
                                    .arg(round + 1)
                                    .arg(files.join(QStringLiteral(", ")))));
        }
        // Qt reports the rights of the owner and of the current user separately, so both pairs
        // show for a file that its owner alone may read and write.
        QCOMPARE(QFile::permissions(SavedSession::path()),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                     QFileDevice::WriteUser);
        qInfo() << kills << "kills," << betweenFiles
                << "of them between the files of one generation," << leftovers
                << "between writing a file and renaming it";
    }
};

QTEST_GUILESS_MAIN(KillDuringSaveTest)
#include "kill_during_save_test.moc"
