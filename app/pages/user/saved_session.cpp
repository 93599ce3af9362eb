/*
 * Keeps the login on disk as JSON, so that the next login can use the token instead of a password.
 * Failures found here are thrown with the file's path in the message, and UserController decides
 * what to show. Reading goes through read and then tokenOf, which checks the one member login
 * needs; writing replaces the file in one step.
 */
#include "pages/user/saved_session.h"

#include "utils/constants.h"
#include "utils/save_leftovers.h"

#include <QFile>
#include <QSaveFile>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace pelora {

namespace {

std::runtime_error fileError(const QString& what, const QFileDevice& file) {
    return std::runtime_error(QStringLiteral("%1 %2: %3")
                                  .arg(what, SavedSession::path(), file.errorString())
                                  .toStdString());
}

} // namespace

// homeDir is read on the first call only, so it must be set before then; a later change has no
// effect.
const QString& SavedSession::path() {
    static const QString path = Constants::homeDir.get() + QStringLiteral("/user.dat");
    return path;
}

bool SavedSession::exists() {
    return QFile::exists(path());
}

nlohmann::json SavedSession::read() {
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly))
        throw fileError(QStringLiteral("cannot read"), file);
    const QByteArray content = file.readAll();
    // The parser's own message quotes the text it stopped at, which may hold the token.
    nlohmann::json saved = nlohmann::json::parse(content.begin(), content.end(), nullptr, false);
    if (saved.is_discarded())
        throw std::invalid_argument(path().toStdString() + " is not JSON");
    // Valid JSON such as [] or 42 parses but has no members to look up, so it is refused here.
    if (!saved.is_object())
        throw std::invalid_argument(path().toStdString() + " does not hold a JSON object");
    return saved;
}

void SavedSession::write(const QString& token, qint64 uid, const QString& sublink,
                         const QString& expireIn) {
    // ordered_json keeps the insertion order; plain json would sort the keys and put "expire_in"
    // first.
    nlohmann::ordered_json saved;
    saved["token"] = token.toStdString();
    saved["uid"] = uid;
    saved["sublink"] = sublink.toStdString();
    saved["expire_in"] = expireIn.toStdString();
    const std::string content = saved.dump();

    // The token is a secret: the new file is owner-only (0600) before a byte is
    // written, and replaces the old one whole, so readers never see half of it.
    removeSaveLeftovers(path());
    QSaveFile file(path());
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw fileError(QStringLiteral("cannot create a file beside"), file);
    // Until commit succeeds the old file stays in place, so a short write or a failed commit loses
    // no saved login.
    if (file.write(content.data(), qint64(content.size())) != qint64(content.size()) ||
        !file.commit())
        throw fileError(QStringLiteral("cannot write"), file);
}

// A missing file counts as removed, which lets logout call this without checking.
void SavedSession::remove() {
    QFile file(path());
    if (file.exists() && !file.remove())
        throw fileError(QStringLiteral("cannot delete"), file);
}

QString SavedSession::tokenOf(const nlohmann::json& saved) {
    const auto token = saved.find("token");
    if (token == saved.end() || !token->is_string())
        throw std::invalid_argument(path().toStdString() + " has no text \"token\"");
    return QString::fromStdString(token->get<std::string>());
}

} // namespace pelora
