/*
 * Edits config.yaml as a list of top-level members. The constructor parses the file into key and
 * value nodes, the setters overwrite or append entries with typed values, and save writes the text
 * built from the list in place of the old file. Values nobody set stay YAML nodes until then and
 * are rendered in flow style, to follow their key on its line. Comments and layout of the old file
 * are not carried over.
 */
#include "bean/config_yaml_file.h"

#include "utils/save_leftovers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <algorithm>
#include <stdexcept>

namespace pelora {

namespace {

std::runtime_error fileError(const QString& path, const QString& problem) {
    return std::runtime_error((path + QStringLiteral(": ") + problem).toStdString());
}

// The emitter does the escaping: say "hi" becomes "say \"hi\"".
std::string doubleQuoted(const std::string& text) {
    YAML::Emitter out;
    out << YAML::DoubleQuoted << text;
    return out.c_str();
}

// A plain scalar that YAML's core schema reads as null, bool, integer or real; it is
// written back bare. Every other scalar is text and is written double-quoted.
bool isBareScalar(const std::string& text) {
    // Anchored at both ends, so 7890, 0x1F and 1e3 match while 1.2.3 and yes do not. Empty text
    // does not match either and is written as "", which keeps it from being read as null.
    static const QRegularExpression bare(QStringLiteral(
        R"(^(?:~|null|Null|NULL|true|True|TRUE|false|False|FALSE|[-+]?[0-9]+|0o[0-7]+|)"
        R"(0x[0-9a-fA-F]+|[-+]?(?:\.[0-9]+|[0-9]+(?:\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?|)"
        R"([-+]?\.(?:inf|Inf|INF)|\.nan|\.NaN|\.NAN)$)"));
    return bare.match(QString::fromStdString(text)).hasMatch();
}

// Quoted or tagged in the old file: text, whatever it looks like. Plain scalars carry
// the tag "?", members set by the program none.
bool wasQuoted(const YAML::Node& scalar) {
    return !scalar.Tag().empty() && scalar.Tag() != "?";
}

// A YAML::Node is a handle to shared data, so the by-value parameter still restyles the caller's
// node. Callers therefore pass a clone.
void makeFlow(YAML::Node node) {
    if (node.IsMap() || node.IsSequence()) {
        node.SetStyle(YAML::EmitterStyle::Flow);
        for (auto it = node.begin(); it != node.end(); ++it) {
            // Iterating a map yields key and value pairs, iterating a sequence yields plain nodes.
            if (node.IsMap()) {
                makeFlow(it->first);
                makeFlow(it->second);
            } else {
                makeFlow(*it);
            }
        }
    }
}

// A member without a value, such as "key:" alone, comes out as an explicit null.
std::string keptValueText(const YAML::Node& node) {
    if (!node.IsDefined() || node.IsNull())
        return "null";
    if (node.IsScalar()) {
        // A value quoted as "123" in the old file must stay quoted, or the next reader would take
        // it for a number.
        return !wasQuoted(node) && isBareScalar(node.Scalar()) ? node.Scalar()
                                                               : doubleQuoted(node.Scalar());
    }
    // Without the clone, this const call would change the style of the member held in the list.
    YAML::Node flow = YAML::Clone(node);
    makeFlow(flow);
    YAML::Emitter out;
    out << flow;
    return out.c_str();
}

// Unlike values, plain text keys go through the emitter without forced quotes, so mixed-port stays
// bare.
std::string keyText(const YAML::Node& key) {
    if (key.IsScalar() && wasQuoted(key))
        return doubleQuoted(key.Scalar());
    // Written directly, so a key such as 123 or ~ keeps its type whatever quoting the emitter
    // would choose.
    if (key.IsScalar() && isBareScalar(key.Scalar()))
        return key.Scalar();
    YAML::Emitter out;
    if (key.IsScalar()) {
        out << key.Scalar();
    } else {
        YAML::Node flow = YAML::Clone(key);
        makeFlow(flow);
        out << flow;
    }
    return out.c_str();
}

} // namespace

ConfigYamlFile::ConfigYamlFile(QString path) : _path(std::move(path)) {
    QFile file(_path);
    // A missing file is a valid start: the list stays empty and the first save creates the file.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly))
        throw fileError(_path, QStringLiteral("cannot read: ") + file.errorString());
    const QByteArray content = file.readAll();
    YAML::Node root;
    try {
        root = YAML::Load(content.toStdString());
    } catch (const YAML::Exception& error) {
        throw fileError(_path, QStringLiteral("not valid YAML (line %1, column %2: %3)")
                                   .arg(error.mark.line + 1)
                                   .arg(error.mark.column + 1)
                                   .arg(QString::fromStdString(error.msg)));
    }
    // A file holding nothing but comments also parses to null and counts as empty.
    if (!root.IsDefined() || root.IsNull())
        return;
    // Refused here, because a top-level list or scalar has no place in the member list and a later
    // save would overwrite it.
    if (!root.IsMap())
        throw fileError(_path, QStringLiteral("not a YAML mapping of settings"));
    for (auto it = root.begin(); it != root.end(); ++it)
        _members.push_back({it->first, it->second});
}

// Compares the key's text, so a key quoted in the file matches too. The first match keeps its
// position and key, and the new value's type replaces the old node.
void ConfigYamlFile::set(const std::string& key, Value value) {
    for (Member& member : _members) {
        if (member.key.IsScalar() && member.key.Scalar() == key) {
            member.value = std::move(value);
            return;
        }
    }
    _members.push_back({YAML::Node(key), std::move(value)});
}

// Looks at the key alone, so a secret loaded from the file counts as much as one set in this run.
bool ConfigYamlFile::holdsSecret() const {
    return std::any_of(_members.begin(), _members.end(), [](const Member& member) {
        return member.key.IsScalar() && member.key.Scalar() == "secret";
    });
}

// The argument's type selects the variant alternative, and with it the way text() writes the
// value.
void ConfigYamlFile::setInteger(const std::string& key, qint64 value) {
    set(key, value);
}

void ConfigYamlFile::setBool(const std::string& key, bool value) {
    set(key, value);
}

// Written double-quoted whatever it looks like, so the text "true" is read back as text and not as
// a bool.
void ConfigYamlFile::setText(const std::string& key, const QString& value) {
    set(key, value);
}

std::string ConfigYamlFile::text() const {
    std::string text = "# Settings of the proxy core, rewritten by Pelora on every change\n";
    for (const Member& member : _members) {
        text += keyText(member.key);
        text += ": ";
        // An integer gives mixed-port: 7890, a text gives mode: "rule". The last branch serves
        // QString; a new alternative in the variant needs a branch of its own.
        text += std::visit(
            [](const auto& value) -> std::string {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, YAML::Node>)
                    return keptValueText(value);
                else if constexpr (std::is_same_v<T, qint64>)
                    return std::to_string(value);
                else if constexpr (std::is_same_v<T, bool>)
                    return value ? "true" : "false";
                else
                    return doubleQuoted(value.toStdString());
            },
            member.value);
        text += '\n';
    }
    return text;
}

// Everything before commit touches only a temporary file. If a step throws, QSaveFile's destructor
// discards that file and the old config.yaml stays in place.
void ConfigYamlFile::save() const {
    const QString directory = QFileInfo(_path).absolutePath();
    if (!QDir().mkpath(directory))
        throw fileError(directory, QStringLiteral("cannot create the directory"));
    // The old file stays whole until the new content is complete on disk; a replaced
    // file keeps its own permissions.
    removeSaveLeftovers(_path);
    QSaveFile file(_path);
    if (!file.open(QIODevice::WriteOnly))
        throw fileError(_path, QStringLiteral("cannot write: ") + file.errorString());
    // Set before a byte is written, so the secret is never readable by others.
    if (holdsSecret() && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw fileError(_path, QStringLiteral("cannot restrict access: ") + file.errorString());
    const std::string content = text();
    // The order of the two tests matters: commit is reached only after every byte was accepted, so
    // a short write cannot replace the old file.
    if (file.write(content.data(), qint64(content.size())) != qint64(content.size()) ||
        !file.commit())
        throw fileError(_path, QStringLiteral("cannot write: ") + file.errorString());
}

} // namespace pelora
