#pragma once

#include "bean/profile.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace pelora {

class AppConfig;
class Request;

// Adds the account's subscription profile and removes profiles.
class ProfileController {
public:
    ProfileController(Request& request, AppConfig& appConfig);

    // Downloads a URL profile into the profiles directory as UserInfo::uid + ".yaml"
    // and appends it to the profile list; a FILE profile is ignored.
    QCoro::Task<void> addProfile(Profile profile);
    // The same for an explicit account id.
    QCoro::Task<void> addProfileFor(Profile profile, qint64 uid);
    // Removes every record of that file, repairs the selection and deletes the
    // file without waiting for it.
    void removeProfile(const QString& file);

private:
    Request& _request;
    AppConfig& _appConfig;
};

} // namespace pelora
