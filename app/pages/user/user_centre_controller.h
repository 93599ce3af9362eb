#pragma once

#include "pages/user/package_card.h"
#include "pages/user/user_controller.h"
#include "utils/detached_task.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace pelora {

class Router;

// The user centre: the account lines from UserInfo, logout, the customer-service
// page and the package cards, where choosing a payment method opens the cashier.
class UserCentreController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by UserModule")
    Q_PROPERTY(QString userName READ userName NOTIFY accountChanged)
    Q_PROPERTY(QString expireIn READ expireIn NOTIFY accountChanged)
    // The total traffic in its ordinary number form, without the unit.
    Q_PROPERTY(QString transferEnable READ transferEnable NOTIFY accountChanged)
    Q_PROPERTY(QString unusedTraffic READ unusedTraffic NOTIFY accountChanged)
    // One map per package card: id, name, duration, traffic, description, price.
    Q_PROPERTY(QVariantList packages READ packages NOTIFY packagesChanged)
    // True while the package list is being fetched.
    Q_PROPERTY(bool packagesLoading READ packagesLoading NOTIFY packagesChanged)
    // The payment label last chosen on any card; empty for none.
    Q_PROPERTY(QString selectedPayment READ selectedPayment NOTIFY selectedPaymentChanged)
    Q_PROPERTY(QStringList paymentLabels READ paymentLabels CONSTANT)

public:
    UserCentreController(UserController user, Router& router, QObject* parent = nullptr);

    QString userName() const;
    QString expireIn() const;
    QString transferEnable() const;
    QString unusedTraffic() const;
    QVariantList packages() const;
    bool packagesLoading() const { return _packagesLoading; }
    QString selectedPayment() const { return _selectedPayment; }
    QStringList paymentLabels() const;

    // What the screen does on opening: with the router's argument "reload" it
    // reads the user data again; the packages are always fetched.
    Q_INVOKABLE void open();
    Q_INVOKABLE void logout();
    // Opens the base information's customer-service address.
    Q_INVOKABLE void openKf();
    // Opens the cashier for the card at `index` with the method of `label`.
    Q_INVOKABLE void choosePayment(int index, const QString& label);

signals:
    void accountChanged();
    void packagesChanged();
    void selectedPaymentChanged();

private:
    // Fetches the list, then ends the loading state if the screen is still there.
    static QCoro::Task<void> fetchPackages(SelfGuard<UserCentreController> screen,
                                           UserController user,
                                           UserController::PackagesCallback onPackages);

    UserController _user;
    Router& _router;
    QList<PackageCard> _cards;
    QString _selectedPayment;
    bool _packagesLoading = false;
};

// The key the service knows a payment label by: "wxpay" for "微信支付", else "alipay".
QString paymentKey(const QString& label);

} // namespace pelora
