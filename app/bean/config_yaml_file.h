#pragma once

#include <QString>
#include <string>
#include <variant>
#include <vector>
#include <yaml-cpp/yaml.h>

namespace pelora {

// config.yaml as an ordered list of top-level members. Members set here replace the value
// of an existing member in place or are appended; every other member is kept as it was.
class ConfigYamlFile {
public:
    // Loads the file; a missing or empty file has no members. Throws std::runtime_error
    // when the file cannot be read or is not a YAML mapping.
    explicit ConfigYamlFile(QString path);

    void setInteger(const std::string& key, qint64 value);
    void setBool(const std::string& key, bool value);
    void setText(const std::string& key, const QString& value);

    // The file text: a comment line, then one "key: value" line per member.
    std::string text() const;
    // Replaces the file as a whole: after a crash it holds the old or the new text.
    // A file holding a "secret" member is readable by the user only.
    // Throws std::runtime_error with the path and the OS error.
    void save() const;

private:
    using Value = std::variant<YAML::Node, qint64, bool, QString>;
    struct Member {
        YAML::Node key;
        Value value;
    };

    void set(const std::string& key, Value value);
    bool holdsSecret() const;

    QString _path;
    std::vector<Member> _members;
};

} // namespace pelora
