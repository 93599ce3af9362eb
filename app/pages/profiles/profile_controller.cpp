/*
 * Adds a downloaded subscription to the profile list and removes profiles from it. Both ways copy
 * AppConfig's list, alter the copy and hand it back through setState.
 */
#include "pages/profiles/profile_controller.h"

#include "pages/user/user_info.h"
#include "source/app_config.h"
#include "source/request.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace pelora {

using namespace Qt::StringLiterals;

ProfileController::ProfileController(Request& request, AppConfig& appConfig)
    : _request(request), _appConfig(appConfig) {}

QCoro::Task<void> ProfileController::addProfile(Profile profile) {
    co_await addProfileFor(std::move(profile), UserInfo::uid);
}

// The profile is taken by value because url points into it across the wait. Account 42 gets the
// file "42.yaml".
QCoro::Task<void> ProfileController::addProfileFor(Profile profile, qint64 uid) {
    const auto* url = std::get_if<ProfileURL>(&profile);
    if (!url)
        co_return;
    const ProfileURL downloaded = co_await _request.getSubscribe(*url, _appConfig.profilesDir(),
                                                                 QString::number(uid) + u".yaml"_s);
    // The list is read after the download, so changes made during the wait are kept. A download
    // that throws leaves the list as it was.
    std::vector<Profile> profiles = _appConfig.profiles();
    profiles.push_back(downloaded);
    VortanForMeConfigChanges changes;
    changes.profiles = std::move(profiles);
    _appConfig.setState(changes);
}

void ProfileController::removeProfile(const QString& file) {
    const bool wasSelected = _appConfig.selectedFile() == file;
    std::vector<Profile> remaining;
    for (const Profile& profile : _appConfig.profiles()) {
        if (profileFile(profile) != file)
            remaining.push_back(profile);
    }
    VortanForMeConfigChanges changes;
    // The first remaining profile takes over the selection; with none left, selectedFile stays out
    // of the changes. This must come before remaining is moved from.
    if (wasSelected && !remaining.empty())
        changes.selectedFile = profileFile(remaining.front());
    changes.profiles = std::move(remaining);
    _appConfig.setState(changes);

    // Only a plain name inside the profiles directory is ever deleted.
    if (file.isEmpty() || QFileInfo(file).fileName() != file || file == u".." || file == u".")
        return;
    const QString path = _appConfig.profilesDir() + u'/' + file;
    // Runs on a later pass of the event loop and captures only the path, so it does not depend on
    // this controller still existing.
    QTimer::singleShot(0, [path] {
        if (QFile::exists(path) && !QFile::remove(path))
            qDebug().noquote() << "could not delete the profile" << path;
    });
}

} // namespace pelora
