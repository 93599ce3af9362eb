/*
 * Runs the account actions of the login and registration screens as detached tasks, so the calls
 * from QML return without waiting for the service. A screen may close while its request is
 * pending; the tasks therefore hold a SelfGuard and ask gone() after each wait before they touch
 * the controller. Login and registration share one busy flag, set before the request starts and
 * cleared by thenIdle when it ends.
 */
#include "pages/user/account_controller.h"

#include "pages/home/home_module.h"
#include "pages/user/auth.h"
#include "platform/notices.h"
#include "router.h"
#include "utils/constants.h"
#include "utils/detached_task.h"

namespace pelora {

namespace {

// The Auth object is taken by value, so it lives in the coroutine's frame for as long as the
// restore runs.
QCoro::Task<void> restoreThenShowHome(SelfGuard<AccountController> screen, Auth auth,
                                      Router& router) {
    const bool restored = co_await auth.checkUser();
    // A restore that ends after the screen closed leaves the view where it is.
    if (restored && !screen.gone())
        co_await router.replace(HomeLocations::home);
}

// Runs a login or registration and frees the form when it ends, if the form is
// still there.
template <typename T>
QCoro::Task<void> thenIdle(SelfGuard<AccountController> controller, QCoro::Task<T> request) {
    try {
        co_await request;
    } catch (...) {
        // The form is freed on failure too, or it would stay locked after one failed request. The
        // exception goes on to whoever holds the task.
        if (!controller.gone())
            controller->setBusy(false);
        throw;
    }
    if (!controller.gone())
        controller->setBusy(false);
}

} // namespace

AccountController::AccountController(UserController user, std::function<Auth()> makeAuth,
                                     Router& router, Notices& notices, QObject* parent)
    : QObject(parent), _user(std::move(user)), _makeAuth(std::move(makeAuth)), _router(router),
      _notices(notices) {}

void AccountController::restoreSession() {
    if (Constants::apiUrl.get().isEmpty()) {
        _notices.show(QStringLiteral("API接口网络不可达，请联系客服处理"));
        return;
    }
    startDetached(restoreThenShowHome(SelfGuard(this), _makeAuth(), _router),
                  QStringLiteral("restoring the saved session"));
}

void AccountController::setBusy(bool busy) {
    if (_busy == busy)
        return;
    _busy = busy;
    emit busyChanged();
}

void AccountController::login(const QString& email, const QString& password) {
    if (_busy)
        return;
    // Set before _user.login is called, because that call already starts the request and may end
    // before startDetached gets the task.
    setBusy(true);
    startDetached(thenIdle(SelfGuard(this), _user.login(email, password)), QStringLiteral("login"));
}

void AccountController::reg(const QString& email, const QString& password,
                            const QString& repeatPassword, const QString& code) {
    if (_busy)
        return;
    setBusy(true);
    startDetached(thenIdle(SelfGuard(this), _user.reg(email, password, repeatPassword, code)),
                  QStringLiteral("registration"));
}

void AccountController::redirect(const QString& target) {
    startDetached(_user.redirect(target), QStringLiteral("showing the %1 screen").arg(target));
}

void AccountController::launchKf() {
    startDetached(_user.launchKf(), QStringLiteral("opening the customer-service page"));
}

} // namespace pelora
