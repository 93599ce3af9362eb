/*
 * Builds the content of the three files as pure functions of n. The writer process saves these
 * values and the test process builds them again from the n it finds in a file, so nothing here may
 * depend on the clock, on chance or on the machine.
 */
#include "saved_generation.h"

namespace pelora::test {

namespace {

// 0 to 996 characters: n = 998 gives one, n = 997 none. Neighbouring generations thus differ in
// length as well as in text.
QString padding(qint64 n, QChar fill) {
    return QString(static_cast<qsizetype>(n % 997), fill);
}

} // namespace

VortanForMeConfig cfmOfGeneration(qint64 n) {
    const QString file = QString::number(n) + QStringLiteral(".yaml");
    // A fixed base plus n in UTC stands in for the current time, so both processes get the same
    // profile.
    const Profile profile =
        ProfileURL::defaultBean(file, QStringLiteral("订阅 ") + padding(n, u'p'),
                                QDateTime::fromSecsSinceEpoch(1700000000 + n, Qt::UTC),
                                QStringLiteral("http://127.0.0.1/vortan/") + QString::number(n));
    return VortanForMeConfig::defaultConfig().copyWith(
        {.selectedFile = file,
         .profiles = std::vector<Profile>{profile},
         .mmdbUrl = QStringLiteral("http://127.0.0.1/mmdb/") + QString::number(n),
         .tunIf = n % 2 == 0});
}

Config configOfGeneration(qint64 n) {
    Config config = Config::defaultConfig();
    // Holds n in full, as the test reads the generation back from it. It passes the range of real
    // ports from the second round on, so this config is for storing, not for running a core.
    config.mixedPort = n;
    config.redirPort = n % 997;
    config.allowLan = n % 2 == 0;
    config.mode = n % 3 == 0 ? Mode::Global : Mode::Rule;
    config.ipv6 = n % 5 == 0;
    return config;
}

SessionOfGeneration sessionOfGeneration(qint64 n) {
    return {QStringLiteral("token-") + QString::number(n) + padding(n, u't'), n,
            QStringLiteral("http://127.0.0.1/vortan/") + padding(n, u's'),
            QStringLiteral("2030-01-01 00:00:") + QString::number(n % 60)};
}

} // namespace pelora::test
