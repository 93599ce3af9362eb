#pragma once

#include "pages/user/user_controller.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace pelora {

class Notices;
class Router;

// The cashier: creates the order for the package chosen in the user centre, opens
// its pay page and asks the service whether it was paid. "跳转支付" is offered
// until pressed, then "支付完成"; neither is usable before the order exists.
class CashierController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by UserModule")
    Q_PROPERTY(QString orderNo READ orderNo NOTIFY orderChanged)
    Q_PROPERTY(QString packageName READ packageName NOTIFY packageChanged)
    Q_PROPERTY(QString duration READ duration NOTIFY packageChanged)
    Q_PROPERTY(QString data READ data NOTIFY packageChanged)
    Q_PROPERTY(QString price READ price NOTIFY packageChanged)
    Q_PROPERTY(QString payText READ payText NOTIFY packageChanged)
    Q_PROPERTY(bool orderReady READ orderReady NOTIFY orderChanged)
    Q_PROPERTY(bool payButtonVisible READ payButtonVisible NOTIFY payButtonVisibleChanged)
    // True while the service is asked whether the order was paid.
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)

public:
    CashierController(UserController user, Router& router, Notices& notices,
                      QObject* parent = nullptr);

    QString orderNo() const { return _orderNo; }
    QString packageName() const { return _packageName; }
    QString duration() const { return _duration; }
    QString data() const { return _data; }
    QString price() const { return _price; }
    QString payText() const { return _payText; }
    bool orderReady() const { return !_payUrl.isEmpty(); }
    bool payButtonVisible() const { return _payButtonVisible; }
    bool checking() const { return _checking; }

    // Reads the seven arguments of a package card from the router and creates the
    // order; without them, or when the order cannot be created, the view returns
    // to the user centre.
    Q_INVOKABLE void open();
    // "跳转支付": opens the pay page in the browser and offers "支付完成" from then on.
    // Without a browser "跳转支付" stays, and a notice offers the address to copy.
    Q_INVOKABLE void pay();
    // "支付完成": on a paid order, back to the user centre, which reads the user data again.
    Q_INVOKABLE void checkPaid();
    // The back arrow: the user centre as it was.
    Q_INVOKABLE void back();

signals:
    void orderChanged();
    void packageChanged();
    void payButtonVisibleChanged();
    void checkingChanged();

private:
    void setChecking(bool checking);

    UserController _user;
    Router& _router;
    Notices& _notices;
    qint64 _pid = 0;
    QString _packageName;
    QString _duration;
    QString _data;
    QString _price;
    QString _paymentMethod;
    QString _payText;
    QString _orderNo;
    QString _payUrl;
    bool _payButtonVisible = true;
    bool _checking = false;
};

} // namespace pelora
