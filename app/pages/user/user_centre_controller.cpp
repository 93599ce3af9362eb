/*
 * Drives the user centre screen: it reads the account lines straight from the shared UserInfo and
 * turns fetched packages into cards. open starts detached tasks that can outlive the screen, so
 * each holds its own UserController copy and a SelfGuard, and checks the guard before touching the
 * screen. Results reach QML as signals that make it read the properties again. choosePayment
 * passes a card on to the cashier through the router.
 */
#include "pages/user/user_centre_controller.h"

#include "pages/user/user_info.h"
#include "pages/user/user_module.h"
#include "router.h"
#include "utils/constants.h"
#include "utils/detached_task.h"

#include <QDebug>
#include <QDesktopServices>
#include <QUrl>

namespace pelora {

namespace {

const QString alipayLabel = QStringLiteral("支付宝");
const QString wxpayLabel = QStringLiteral("微信支付");

// The new values land in UserInfo even when the screen has gone; the signal only tells a remaining
// screen to read them.
QCoro::Task<void> reloadUserData(SelfGuard<UserCentreController> screen, UserController user) {
    co_await user.getUserInfo();
    if (!screen.gone())
        emit screen->accountChanged();
}

} // namespace

QString paymentKey(const QString& label) {
    return label == wxpayLabel ? QStringLiteral("wxpay") : QStringLiteral("alipay");
}

UserCentreController::UserCentreController(UserController user, Router& router, QObject* parent)
    : QObject(parent), _user(std::move(user)), _router(router) {}

QString UserCentreController::userName() const {
    return UserInfo::userName;
}

QString UserCentreController::expireIn() const {
    return UserInfo::expireIn;
}

QString UserCentreController::transferEnable() const {
    // Up to 15 significant digits without trailing zeros: 100.0 gives "100" and 1.5 gives "1.5".
    return QString::number(UserInfo::transferEnable, 'g', 15);
}

QString UserCentreController::unusedTraffic() const {
    return UserInfo::unusedTraffic;
}

QVariantList UserCentreController::packages() const {
    QVariantList cards;
    for (const PackageCard& card : _cards)
        cards << card.toMap();
    return cards;
}

QStringList UserCentreController::paymentLabels() const {
    return {alipayLabel, wxpayLabel};
}

QCoro::Task<void> UserCentreController::fetchPackages(SelfGuard<UserCentreController> screen,
                                                      UserController user,
                                                      UserController::PackagesCallback onPackages) {
    co_await user.getPackages(std::move(onPackages));
    if (screen.gone())
        co_return;
    // Reached on failure too, when the callback was never called; on success this is the second
    // packagesChanged, now with the loading ended.
    screen->_packagesLoading = false;
    emit screen->packagesChanged();
}

void UserCentreController::open() {
    const QVariant param = _router.arguments();
    if (param.typeId() == QMetaType::QString && param.toString() == u"reload")
        startDetached(reloadUserData(SelfGuard(this), _user),
                      QStringLiteral("reading the user data"));
    // A screen that already holds cards keeps them and starts no new fetch.
    if (!_cards.isEmpty())
        return;
    // A list that arrives after the screen closed is dropped.
    UserController::PackagesCallback onPackages =
        [screen = SelfGuard(this)](QList<PackageData> packages) {
            if (screen.gone())
                return;
            // Two opens before the first answer start two fetches; clearing first keeps the later
            // answer from doubling the cards.
            screen->_cards.clear();
            for (const PackageData& package : packages)
                screen->_cards << PackageCard::from(package);
            emit screen->packagesChanged();
        };
    // Set before the start, because a QCoro task runs at once up to its first suspension and might
    // already have ended the loading.
    _packagesLoading = true;
    emit packagesChanged();
    startDetached(fetchPackages(SelfGuard(this), _user, std::move(onPackages)),
                  QStringLiteral("fetching the packages"));
}

void UserCentreController::logout() {
    startDetached(_user.logout(), QStringLiteral("logout"));
}

void UserCentreController::openKf() {
    if (!QDesktopServices::openUrl(QUrl(Constants::kfUrl)))
        qDebug().noquote() << "cannot open" << Constants::kfUrl << "in the default browser";
}

void UserCentreController::choosePayment(int index, const QString& label) {
    if (index < 0 || index >= _cards.size())
        return;
    if (_selectedPayment != label) {
        _selectedPayment = label;
        emit selectedPaymentChanged();
    }
    // With index 0 and "微信支付" the cashier gets the first card's six values followed by "wxpay".
    startDetached(_router.navigate(UserLocations::cashier,
                                   _cards.at(index).cashierArguments(paymentKey(label))),
                  QStringLiteral("opening the cashier"));
}

} // namespace pelora
