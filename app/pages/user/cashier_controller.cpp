/*
 * Takes one package from the router's arguments to a paid order. open() reads the package and
 * requests an order; when that arrives, its number and pay address are stored, and pay() and
 * checkPaid() start to work, since both return early until orderReady(). Payment happens in the
 * browser, so the result is learnt only by asking the service through checkPaid(). The two waiting
 * coroutines test SelfGuard before they call back into the controller or navigate.
 */
#include "pages/user/cashier_controller.h"

#include "pages/user/user_module.h"
#include "platform/notices.h"
#include "router.h"
#include "utils/detached_task.h"

#include <QClipboard>
#include <QDebug>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>
#include <QVariantList>
#include <functional>

namespace pelora {

namespace {

constexpr int cashierArgumentCount = 7;

// The router is a reference and must outlive the task; the user controller and the texts are
// copies in the coroutine's frame.
QCoro::Task<void> createOrder(SelfGuard<CashierController> screen, UserController user,
                              Router& router, QString price, QString method, qint64 pid,
                              std::function<void(QStringList)> onOrder) {
    const QStringList order = co_await user.getPayUrl(price, method, pid);
    // An order created after the screen closed is not shown anywhere.
    if (screen.gone())
        co_return;
    // An order is a number at index 0 and a pay address at index 1. A shorter list cannot be paid,
    // so the view returns to the user centre.
    if (order.size() < 2) {
        co_await router.navigate(UserLocations::centre);
        co_return;
    }
    onOrder(order);
}

QCoro::Task<void> queryPaid(SelfGuard<CashierController> screen, UserController user,
                            Router& router, Notices& notices, QString orderNo,
                            std::function<void()> onUnpaid) {
    const bool paid = co_await user.queryOrder(orderNo);
    if (screen.gone())
        co_return;
    if (!paid) {
        notices.show(QStringLiteral("未支付成功,请支付成功后查询"));
        // Called on the unpaid path alone, so the user can ask again. After a paid order the
        // checking flag stays set while the view moves on, which keeps a second query from
        // starting.
        onUnpaid();
        co_return;
    }
    notices.show(QStringLiteral("支付成功"));
    co_await router.navigate(UserLocations::centre, QStringLiteral("reload"));
}

} // namespace

CashierController::CashierController(UserController user, Router& router, Notices& notices,
                                     QObject* parent)
    : QObject(parent), _user(std::move(user)), _router(router), _notices(notices) {}

void CashierController::open() {
    const QVariant param = _router.arguments();
    const QVariantList arguments = param.toList();
    // Both tests come before the first at(), which must not be given an index outside the list.
    // Longer lists pass; the entries after the seventh are ignored, and so is index 4.
    if (param.typeId() != QMetaType::QVariantList || arguments.size() < cashierArgumentCount) {
        qWarning() << "the cashier needs the seven arguments of a package card, got" << param;
        startDetached(_router.navigate(UserLocations::centre),
                      QStringLiteral("showing the user centre"));
        return;
    }
    _pid = arguments.at(0).toLongLong();
    _packageName = arguments.at(1).toString();
    _duration = arguments.at(2).toString();
    _data = arguments.at(3).toString();
    _price = arguments.at(5).toString();
    _paymentMethod = arguments.at(6).toString();
    _payText = _paymentMethod == u"alipay" ? QStringLiteral("支付宝") : QStringLiteral("微信支付");
    emit packageChanged();

    // Captures a bare this, which holds because createOrder calls it only after gone() has said
    // no, with no wait in between. It also relies on the size check there for at(1).
    std::function<void(QStringList)> onOrder = [this](QStringList order) {
        _payUrl = order.at(1);
        _orderNo = order.at(0);
        emit orderChanged();
    };
    startDetached(createOrder(SelfGuard(this), _user, _router, _price, _paymentMethod, _pid,
                              std::move(onOrder)),
                  QStringLiteral("creating the pay order"));
}

void CashierController::pay() {
    if (!orderReady() || !_payButtonVisible)
        return;
    if (!QDesktopServices::openUrl(QUrl(_payUrl))) {
        qDebug().noquote() << "cannot open the pay page in the default browser";
        // A copy for the notice's button, which may be pressed after this controller is gone.
        const QString payUrl = _payUrl;
        _notices.show(QStringLiteral("无法打开浏览器，请复制支付地址到浏览器中打开: ") + payUrl,
                      QStringLiteral("复制"),
                      [payUrl] { QGuiApplication::clipboard()->setText(payUrl); });
        return;
    }
    // Reached only when the browser took the address. The hidden button also makes later calls of
    // pay() return at once; after a failed opening it stays, so the user can try again.
    _payButtonVisible = false;
    emit payButtonVisibleChanged();
}

void CashierController::checkPaid() {
    if (!orderReady() || _checking)
        return;
    // Set before the query starts, so a second press during the wait is ignored.
    setChecking(true);
    std::function<void()> onUnpaid = [this] {
        setChecking(false);
    };
    startDetached(
        queryPaid(SelfGuard(this), _user, _router, _notices, _orderNo, std::move(onUnpaid)),
        QStringLiteral("checking the pay order"));
}

void CashierController::setChecking(bool checking) {
    if (_checking == checking)
        return;
    _checking = checking;
    emit checkingChanged();
}

void CashierController::back() {
    startDetached(_router.navigate(UserLocations::centre),
                  QStringLiteral("showing the user centre"));
}

} // namespace pelora
