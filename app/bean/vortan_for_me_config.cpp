/*
 * Loads, changes and stores the settings kept in cfm.json. A config is a plain value: formFile
 * builds one from disk or from the defaults, copyWith derives another without touching the
 * original, and a change reaches the disk when saveFile is called on the result. File failures
 * detected here are thrown as a KindedFailure whose text begins with the path concerned.
 */
#include "bean/vortan_for_me_config.h"

#include "bean/record_json.h"
#include "utils/constants.h"
#include "utils/deployment.h"
#include "utils/failure.h"
#include "utils/save_leftovers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <stdexcept>

namespace pelora {

namespace {

KindedFailure fileError(FailureKind kind, const QString& path, const QString& problem) {
    return KindedFailure(kind, path + QStringLiteral(": ") + problem);
}

} // namespace

VortanForMeConfig VortanForMeConfig::defaultConfig() {
    // The braces fill the members by position, so this list and the one in copyWith must follow
    // the declaration order in the struct. closeConnectionsOnSwitch is not listed and stays
    // absent.
    return VortanForMeConfig{std::nullopt,
                             {},
                             deployment::defaultMmdbUrl(),
                             deployment::defaultDelayTestUrl(),
                             std::nullopt};
}

QString VortanForMeConfig::filePath() {
    // Read each time: the home directory is set once per run, but tests may start over.
    return Constants::homeDir.get() + QStringLiteral("/cfm.json");
}

VortanForMeConfig VortanForMeConfig::formFile() {
    const QString path = filePath();
    QFile file(path);
    if (!file.exists())
        return defaultConfig();
    if (!file.open(QIODevice::ReadOnly))
        throw fileError(FailureKind::Other, path,
                        QStringLiteral("cannot read: ") + file.errorString());
    try {
        nlohmann::json object = parseRecordText(file.readAll());
        if (!object.is_object())
            throw RecordMappingError("expected a JSON object");
        // An absent key gets its default before the mapping; a key that is present, even with
        // null, goes to fromJson as it stands.
        if (!object.contains("mmdb-url"))
            object["mmdb-url"] = deployment::defaultMmdbUrl().toStdString();
        if (!object.contains("delay-test-url"))
            object["delay-test-url"] = deployment::defaultDelayTestUrl().toStdString();
        return fromJson<VortanForMeConfig>(object);
    } catch (const RecordMappingError& error) {
        throw fileError(FailureKind::InvalidData, path, QString::fromStdString(error.what()));
    }
}

VortanForMeConfig VortanForMeConfig::copyWith(const VortanForMeConfigChanges& changes) const {
    // An absent change means the old value, so a caller can replace selectedFile or tunIf through
    // it but cannot clear them.
    VortanForMeConfig result{
        changes.selectedFile ? changes.selectedFile : selectedFile,
        changes.profiles ? *changes.profiles : profiles, changes.mmdbUrl.value_or(mmdbUrl),
        changes.delayTestUrl.value_or(delayTestUrl), changes.tunIf ? changes.tunIf : tunIf};
    result.closeConnectionsOnSwitch = changes.closeConnectionsOnSwitch
                                          ? changes.closeConnectionsOnSwitch
                                          : closeConnectionsOnSwitch;
    const bool selectionKnown =
        result.selectedFile &&
        std::any_of(result.profiles.begin(), result.profiles.end(), [&](const Profile& profile) {
            return profileFile(profile) == *result.selectedFile;
        });
    // A selection that names none of the resulting profiles falls back to the first one. With
    // files a and b and b selected, replacing the profiles by a and c selects a; an empty list
    // clears the selection.
    if (!selectionKnown) {
        if (result.profiles.empty())
            result.selectedFile.reset();
        else
            result.selectedFile = profileFile(result.profiles.front());
    }
    return result;
}

void VortanForMeConfig::saveFile() const {
    const QString path = filePath();
    const QString directory = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(directory))
        throw fileError(FailureKind::FileNotWritable, directory,
                        QStringLiteral("cannot create the directory"));
    // The old file stays whole until the new content is complete on disk.
    removeSaveLeftovers(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw fileError(FailureKind::FileNotWritable, path,
                        QStringLiteral("cannot write: ") + file.errorString());
    const QByteArray content = writeRecordText(*this).toUtf8();
    // A short write skips the commit, and a QSaveFile destroyed without one discards its temporary
    // file, so the old cfm.json remains.
    if (file.write(content) != content.size() || !file.commit())
        throw fileError(FailureKind::FileNotWritable, path,
                        QStringLiteral("cannot write: ") + file.errorString());
}

} // namespace pelora
