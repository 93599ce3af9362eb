/*
 * Turns a subscription link into a stored profile: it reads the link, downloads the subscription,
 * appends it to the settings and shows a notice. Imports may overlap, so they are counted, and
 * busy stays true until the last has ended. Ignored and malformed links return before the count is
 * touched, and without navigating.
 */
#include "pages/index/link_import.h"

#include "pages/index/subscription_link.h"
#include "platform/notices.h"
#include "router.h"
#include "source/app_config.h"
#include "source/request.h"
#include "utils/detached_task.h"
#include "utils/failure.h"

namespace pelora {

LinkImport::LinkImport(Request& request, AppConfig& appConfig, Notices& notices, Router& router,
                       QString finalLocation, QObject* parent)
    : QObject(parent), _request(request), _appConfig(appConfig), _notices(notices), _router(router),
      _finalLocation(std::move(finalLocation)) {}

void LinkImport::setRunning(int delta) {
    // Signals only when the count leaves or reaches zero: 0 to 1 and 1 to 0 emit, 1 to 2 does not.
    const bool before = busy();
    _running += delta;
    if (busy() != before)
        emit busyChanged();
}

QCoro::Task<void> LinkImport::importLink(QString link) {
    const SubscriptionLink subscription = readSubscriptionLink(link);
    if (subscription.kind == SubscriptionLink::Kind::Ignored)
        co_return;
    if (subscription.kind == SubscriptionLink::Kind::Malformed) {
        _notices.show(QStringLiteral("导入订阅链接有误"));
        co_return;
    }
    ProfileURL profile = ProfileURL::emptyBean();
    profile.url = subscription.url;
    profile.name = subscription.name;

    const SelfGuard self(this);
    setRunning(+1);
    QString failure;
    try {
        const QString directory = _appConfig.profilesDir();
        const ProfileURL downloaded = co_await _request.getSubscribe(profile, directory);
        if (!self.gone()) {
            // The list is read after the download, not before it, so that profiles added meanwhile
            // are not overwritten.
            std::vector<Profile> profiles = _appConfig.profiles();
            profiles.emplace_back(downloaded);
            VortanForMeConfigChanges changes;
            changes.profiles = std::move(profiles);
            _appConfig.setState(changes);
        }
    } catch (const std::exception& error) {
        failure = describeFailure(error);
    }
    if (self.gone())
        co_return;
    if (failure.isNull())
        _notices.show(QStringLiteral("导入成功"));
    else
        _notices.show(QStringLiteral("导入异常: ") + failure);
    // Reached after success and failure alike, so each +1 is matched while the object lives.
    setRunning(-1);
    _router.go(_finalLocation);
}

} // namespace pelora
