// config.yaml load and save: the input is the file. A file that loads is saved
// unchanged and with the client's settings set; each saved file loads again
// and holds what was read and set.
#include "bean/config_yaml_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <stdexcept>

using namespace pelora;

namespace {

void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(content) != content.size())
        throw std::runtime_error("the harness cannot write " + path.toStdString());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir home;
    const QString path = home.filePath(QStringLiteral("config.yaml"));
    writeFile(path, QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    std::optional<ConfigYamlFile> read;
    try {
        read.emplace(path);
    } catch (const std::runtime_error&) {
        return 0;
    }
    const std::string firstText = read->text();
    read->save();
    if (ConfigYamlFile(path).text() != firstText)
        __builtin_trap();

    read->setInteger("mixed-port", 7890);
    read->setBool("allow-lan", true);
    read->setText("mode", QStringLiteral("rule \"x\": 中"));
    read->save();
    ConfigYamlFile changed(path);
    if (changed.text() != read->text())
        __builtin_trap();
    return 0;
}
