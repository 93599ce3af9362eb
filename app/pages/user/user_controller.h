#pragma once

#include "bean/package.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace pelora {

class Notices;
class ProfileController;
class Router;

// Every account operation against the service at Constants::apiUrl. The operations
// show their own notices and return a neutral result (false, empty text, an empty
// list, a non-positive id) instead of failing; only launchKf fails towards its
// caller. What they learn goes into UserInfo. An operation works on its own copy
// of the parts, so the controller may go away while one is still running.
class UserController {
public:
    using ProfileControllerFactory = std::function<std::shared_ptr<ProfileController>()>;
    using PackagesCallback = std::function<void(QList<PackageData>)>;

    // Keeps one profile controller from the factory for downSubLink; logout asks
    // the factory for a fresh one.
    UserController(Router& router, Notices& notices,
                   ProfileControllerFactory makeProfileController);

    // The saved login, the home directory followed by "/user.dat".
    static QString path();

    // Logs in with the saved token when user.dat exists, otherwise with the email
    // and password; on success the session is saved, the profile download is
    // started and the view is at the home screen.
    QCoro::Task<void> login(QString email, QString password);
    QCoro::Task<void> loginByPass(QString email, QString password);
    // The user id; 0 when the service rejects the token (user.dat is then deleted),
    // -1 without an answer of status 200, -2 on any other failure.
    QCoro::Task<qint64> loginByToken(QString token);
    QCoro::Task<bool> reg(QString email, QString password, QString repeatPassword, QString code);
    QCoro::Task<bool> getUserInfo();
    QCoro::Task<QString> getSubLink();
    // Starts the download of the account's profile and returns without waiting for it.
    QCoro::Task<void> downSubLink();
    QCoro::Task<void> logout();
    // Opens the customer-service page in the browser; throws when it cannot.
    QCoro::Task<void> launchKf();
    // "login" or "reg"; anything else does nothing.
    QCoro::Task<void> redirect(QString target);
    QCoro::Task<void> getPackages(PackagesCallback onPackages);
    // The trade number and the pay page address, or an empty list.
    QCoro::Task<QStringList> getPayUrl(QString price, QString method, qint64 packageId);
    QCoro::Task<bool> queryOrder(QString tradeNo);

private:
    // The router and the notices belong to the application module and outlive
    // every operation; the profile controller is this account's own, shared with
    // the downloads it started.
    struct Parts {
        Router& router;
        Notices& notices;
        ProfileControllerFactory makeProfileController;
        std::shared_ptr<ProfileController> profiles;
    };

    static QCoro::Task<void> loginWith(Parts parts, QString email, QString password);
    static QCoro::Task<bool> getUserInfoWith(Parts parts);
    static QCoro::Task<void> downSubLinkWith(Parts parts);
    static QCoro::Task<void> logoutWith(Parts parts);

    Parts _parts;
};

} // namespace pelora
