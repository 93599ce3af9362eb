#include "bean/config.h"

#include "bean/config_yaml_file.h"
#include "utils/constants.h"

#include <QDebug>
#include <QFileInfo>
#include <mutex>

namespace pelora {

namespace {
// The file is read, changed and replaced; two saves interleaving would each
// start from the old file and the later one would drop the other's members.
std::mutex saving;
} // namespace

Config Config::defaultConfig() {
    Config config;
    config.mixedPort = 7890;
    return config;
}

QString Config::filePath() {
    // Read each time: the home directory is set once per run, but tests may start over.
    return Constants::homeDir.get() + QStringLiteral("/config.yaml");
}

bool Config::fileExist() {
    return QFileInfo::exists(filePath());
}

void Config::saveFile() const {
    const std::scoped_lock lock(saving);
    ConfigYamlFile file(filePath());
    qDebug().noquote() << "yaml config path:" << filePath();
    // Step order matters: members new to the file are appended in this order.
    if (redirPort)
        file.setInteger("redir-port", *redirPort);
    if (tproxyPort)
        file.setInteger("tproxy-port", *tproxyPort);
    if (mixedPort)
        file.setInteger("mixed-port", *mixedPort);
    if (allowLan)
        file.setBool("allow-lan", *allowLan);
    if (mode)
        file.setText("mode", ModeValue::value(*mode));
    if (logLevel)
        file.setText("log-level", LogLevelValue::value(*logLevel));
    if (ipv6)
        file.setBool("ipv6", *ipv6);
    file.save();
}

void Config::saveControllerSecret(const QString& secret) {
    const std::scoped_lock lock(saving);
    ConfigYamlFile file(filePath());
    file.setText("secret", secret);
    file.save();
}

Config Config::copyWith(const ConfigChanges& changes) const {
    Config result = *this;
    if (changes.redirPort)
        result.redirPort = changes.redirPort;
    if (changes.tproxyPort)
        result.tproxyPort = changes.tproxyPort;
    if (changes.mixedPort)
        result.mixedPort = changes.mixedPort;
    if (changes.allowLan)
        result.allowLan = changes.allowLan;
    if (changes.mode)
        result.mode = changes.mode;
    if (changes.logLevel)
        result.logLevel = changes.logLevel;
    if (changes.ipv6)
        result.ipv6 = changes.ipv6;
    return result;
}

std::optional<bool> Config::tunEnable() const {
    if (!tun)
        return std::nullopt;
    return tun->enable;
}

} // namespace pelora
