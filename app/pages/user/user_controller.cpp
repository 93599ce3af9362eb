/*
 * Runs the account operations as coroutines that ask AccountClient, keep the session values in
 * UserInfo and turn failures into notices from one table. login chains them in a fixed order:
 * token or password, user data, subscription link, saved file, profile download, home screen.
 * Later steps read the uid, token and sublink from UserInfo, so the order matters. The
 * controller's members are not read after a suspension: the parts are copied, or the long-lived
 * router and notices passed on by reference, before the first one.
 */
#include "pages/user/user_controller.h"

#include "bean/profile.h"
#include "pages/home/home_module.h"
#include "pages/profiles/profile_controller.h"
#include "pages/user/price_text.h"
#include "pages/user/saved_session.h"
#include "pages/user/user_info.h"
#include "pages/user/user_module.h"
#include "platform/notices.h"
#include "router.h"
#include "source/account_client.h"
#include "utils/constants.h"
#include "utils/detached_task.h"
#include "utils/failure.h"
#include "utils/message_exception.h"

#include <QDebug>
#include <QDesktopServices>
#include <QUrl>
#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>

namespace pelora {

namespace {

QString describe(const std::exception& error) {
    if (const auto* message = dynamic_cast<const MessageException*>(&error))
        return message->message();
    return QString::fromUtf8(error.what());
}

enum class AccountCall {
    PasswordLogin,
    TokenLogin,
    Registration,
    UserData,
    SubLink,
    Packages,
    Buy,
    Order
};

// What each account call shows for each way it can fail; "" shows nothing and
// "%1" stands for the failure's detail (the service's "msg", or what was unreadable).
struct FailureNotices {
    AccountCall call;
    const char* noAnswer;
    const char* refused;
    const char* unreadable;
};

// Every AccountCall needs a row, since showFailure uses the row it finds without testing for the
// end of the table.
constexpr FailureNotices failureNotices[] = {
    {AccountCall::PasswordLogin, "网络异常", "登录失败", "异常"},
    {AccountCall::TokenLogin, "网络异常", "登录失败", "异常"},
    {AccountCall::Registration, "网络异常", "%1", "异常"},
    {AccountCall::UserData, "网络异常", "获取用户信息失败,请联系客服", ""},
    {AccountCall::SubLink, "网络异常", "获取节点失败,请联系客服", "获取节点异常"},
    {AccountCall::Packages, "网络异常", "套餐获取失败", "套餐获取异常"},
    {AccountCall::Buy, "网络异常", "创建支付订单失败，请重新下单", "出现异常,请重新下单:%1"},
    {AccountCall::Order, "网络异常", "", "出现异常:%1"},
};

// Buy with Unreadable and the detail "x" shows "出现异常,请重新下单:x", while Order with Refused has an
// empty text and stays silent. Unreadable is also logged, so a UserData answer that shows no
// notice still leaves a trace.
void showFailure(Notices& notices, AccountCall call, const AccountError& error) {
    const auto row =
        std::find_if(std::begin(failureNotices), std::end(failureNotices),
                     [call](const FailureNotices& entry) { return entry.call == call; });
    const char* pattern = error.failure == AccountFailure::NoAnswer  ? row->noAnswer
                          : error.failure == AccountFailure::Refused ? row->refused
                                                                     : row->unreadable;
    if (error.failure == AccountFailure::Unreadable)
        qWarning().noquote() << "account answer unreadable:" << error.detail;
    const QString text = QString::fromUtf8(pattern);
    // arg is called only where "%1" is present, as QString::arg warns about a text without a place
    // marker.
    if (!text.isEmpty())
        notices.show(text.contains(u"%1") ? text.arg(error.detail) : text);
}

// Returns nothing: success is visible only as a new uid and token in UserInfo, whose uid loginWith
// checks.
QCoro::Task<void> passwordLogin(Notices& notices, QString email, QString password) {
    const AccountResult<AccountSession> result =
        co_await AccountClient().passwordLogin(email, password);
    if (!result.ok()) {
        showFailure(notices, AccountCall::PasswordLogin, *result.error);
        co_return;
    }
    UserInfo::uid = result.record.uid;
    UserInfo::token = result.record.token;
}

QCoro::Task<qint64> tokenLogin(Notices& notices, QString token) {
    const AccountResult<AccountSession> result = co_await AccountClient().tokenLogin(token);
    if (result.ok()) {
        UserInfo::uid = result.record.uid;
        UserInfo::token = result.record.token;
        co_return result.record.uid;
    }
    if (result.error->failure == AccountFailure::Refused) {
        // The service no longer knows the saved token.
        try {
            // Deleted before the notice, so that the next login takes the password path instead of
            // trying the same token again. If the deletion fails the result is -2, not 0, since 0
            // promises that the file is gone.
            SavedSession::remove();
        } catch (const std::exception& error) {
            qWarning().noquote() << describe(error);
            notices.show(QStringLiteral("异常"));
            co_return -2;
        }
    }
    showFailure(notices, AccountCall::TokenLogin, *result.error);
    switch (result.error->failure) {
    case AccountFailure::NoAnswer:
        co_return -1;
    case AccountFailure::Refused:
        co_return 0;
    case AccountFailure::Unreadable:
        break;
    }
    co_return -2;
}

QCoro::Task<QString> fetchSubLink(Notices& notices) {
    const AccountResult<QString> result = co_await AccountClient().subLink(UserInfo::token);
    if (!result.ok()) {
        showFailure(notices, AccountCall::SubLink, *result.error);
        co_return QString();
    }
    QString link = result.record;
    // Replaces each "sub" in the link, wherever it stands: "/sub/a?sub=1" becomes
    // "/vortan/a?vortan=1". The changed link is the one that is stored, saved and downloaded.
    link.replace(QStringLiteral("sub"), QStringLiteral("vortan"));
    UserInfo::sublink = link;
    co_return link;
}

QCoro::Task<void> redirectTo(Router& router, QString target) {
    if (target == u"login")
        co_await router.navigate(UserLocations::login);
    else if (target == u"reg")
        co_await router.navigate(UserLocations::reg);
}

} // namespace

UserController::UserController(Router& router, Notices& notices,
                               ProfileControllerFactory makeProfileController)
    : _parts{router, notices, std::move(makeProfileController), {}} {
    // The parameter was moved into _parts above, so the factory must be called through _parts.
    _parts.profiles = _parts.makeProfileController();
}

QString UserController::path() {
    return SavedSession::path();
}

QCoro::Task<void> UserController::login(QString email, QString password) {
    return loginWith(_parts, std::move(email), std::move(password));
}

QCoro::Task<void> UserController::loginWith(Parts parts, QString email, QString password) {
    try {
        if (SavedSession::exists()) {
            // A saved login wins over what was typed.
            const QString token = SavedSession::tokenOf(SavedSession::read());
            // An empty token cannot log in; the file is dropped so that the next attempt uses the
            // typed password.
            if (token.isEmpty()) {
                SavedSession::remove();
                co_return;
            }
            co_await tokenLogin(parts.notices, token);
        } else {
            co_await passwordLogin(parts.notices, email, password);
        }
        // tokenLogin's return value is not used; both ways in are judged by the uid in UserInfo,
        // where an accepted account has 1 or more.
        if (UserInfo::uid < 1) {
            parts.notices.show(QStringLiteral("登录失败"));
            co_return;
        }
        const bool userDataRead = co_await getUserInfoWith(parts);
        // getUserInfoWith has already handled its failure and, unless the answer was unreadable,
        // started a logout that leads to the login screen.
        if (!userDataRead)
            co_return;
        co_await fetchSubLink(parts.notices);
        // Must follow the two steps above: getUserInfoWith fills expireIn and fetchSubLink fills
        // sublink.
        SavedSession::write(UserInfo::token, UserInfo::uid, UserInfo::sublink, UserInfo::expireIn);
        // Only starts the download, so a slow or failed one does not hold back the home screen.
        co_await downSubLinkWith(parts);
        UserInfo::status = UserStatus::logined;
        co_await parts.router.navigate(HomeLocations::home);
    } catch (const std::exception& error) {
        qWarning().noquote() << "login failed:" << describe(error);
        parts.notices.show(QStringLiteral("网络异常"));
    }
}

QCoro::Task<void> UserController::loginByPass(QString email, QString password) {
    return passwordLogin(_parts.notices, std::move(email), std::move(password));
}

QCoro::Task<qint64> UserController::loginByToken(QString token) {
    return tokenLogin(_parts.notices, std::move(token));
}

QCoro::Task<QString> UserController::getSubLink() {
    return fetchSubLink(_parts.notices);
}

QCoro::Task<void> UserController::redirect(QString target) {
    return redirectTo(_parts.router, std::move(target));
}

QCoro::Task<bool> UserController::reg(QString email, QString password, QString repeatPassword,
                                      QString code) {
    // Copied here: the controller may go away while the call runs.
    const Parts parts = _parts;
    // The checks run before any request, and the first that fails decides the notice: an empty
    // email is reported before a password mismatch.
    if (email.isEmpty()) {
        parts.notices.show(QStringLiteral("邮箱不能为空"));
        co_return false;
    }
    if (password.isEmpty() || repeatPassword.isEmpty()) {
        parts.notices.show(QStringLiteral("密码不能为空"));
        co_return false;
    }
    if (password != repeatPassword) {
        parts.notices.show(QStringLiteral("两次输入的密码不一致"));
        co_return false;
    }
    const AccountResult<bool> result =
        co_await AccountClient().registerAccount(email, password, repeatPassword, code);
    if (!result.ok()) {
        showFailure(parts.notices, AccountCall::Registration, *result.error);
        co_return false;
    }
    parts.notices.show(QStringLiteral("注册成功"));
    // Detached, so the caller gets true without waiting for the login screen to open.
    startDetached(redirectTo(parts.router, QStringLiteral("login")),
                  QStringLiteral("showing the login screen"));
    co_return true;
}

QCoro::Task<bool> UserController::getUserInfo() {
    return getUserInfoWith(_parts);
}

QCoro::Task<bool> UserController::getUserInfoWith(Parts parts) {
    const AccountResult<AccountUserData> result =
        co_await AccountClient().userData(UserInfo::uid, UserInfo::token);
    // What was read before a fault stays stored.
    const AccountUserData& user = result.record;
    if (user.expireIn)
        UserInfo::expireIn = *user.expireIn;
    if (user.transferEnable)
        UserInfo::transferEnable = *user.transferEnable;
    if (user.unusedTraffic)
        UserInfo::unusedTraffic = *user.unusedTraffic;
    if (user.userName)
        UserInfo::userName = *user.userName;
    if (result.ok())
        co_return true;
    showFailure(parts.notices, AccountCall::UserData, *result.error);
    // No answer and a refusal both end the session; an unreadable answer keeps it and just returns
    // false.
    if (result.error->failure != AccountFailure::Unreadable)
        startDetached(logoutWith(parts), QStringLiteral("logout"));
    co_return false;
}

QCoro::Task<void> UserController::downSubLink() {
    return downSubLinkWith(_parts);
}

QCoro::Task<void> UserController::downSubLinkWith(Parts parts) {
    ProfileURL profile = ProfileURL::emptyBean();
    profile.url = UserInfo::sublink;
    // The lambda captures nothing: its arguments are kept in the coroutine frame, while captures
    // would vanish with this function's local lambda object before the detached task ends. The
    // shared_ptr copy keeps the profile controller alive until then.
    auto download = [](Notices& notices, std::shared_ptr<ProfileController> profiles,
                       ProfileURL link) -> QCoro::Task<void> {
        // A failure can surface after login has returned, so it must be caught inside the task; no
        // caller's try block would see it.
        try {
            co_await profiles->addProfile(Profile(std::move(link)));
        } catch (const std::exception& error) {
            notices.show(QStringLiteral("获取节点列表异常: ") + describeFailure(error));
        }
    };
    startDetached(download(parts.notices, parts.profiles, std::move(profile)),
                  QStringLiteral("profile download"));
    co_return;
}

QCoro::Task<void> UserController::logout() {
    return logoutWith(_parts);
}

// A file or profile that cannot be removed is only logged; the session is still reset and the
// login screen shown.
QCoro::Task<void> UserController::logoutWith(Parts parts) {
    try {
        SavedSession::remove();
    } catch (const std::exception& error) {
        qWarning().noquote() << describe(error);
    }
    try {
        // Needs the uid, so it must come before the reset: uid 42 removes "42.yaml".
        parts.makeProfileController()->removeProfile(QString::number(UserInfo::uid) +
                                                     QStringLiteral(".yaml"));
    } catch (const std::exception& error) {
        qWarning().noquote() << "cannot remove the account's profile:" << describe(error);
    }
    UserInfo::reset();
    co_await parts.router.navigate(UserLocations::login);
}

QCoro::Task<void> UserController::launchKf() {
    const QUrl page(Constants::siteUrl + QStringLiteral("/kf.html"));
    // Thrown inside a coroutine, so the caller gets it on co_await, not from the call itself.
    if (!QDesktopServices::openUrl(page))
        throw std::runtime_error("cannot open " + page.toString().toStdString() +
                                 " in the default browser");
    co_return;
}

QCoro::Task<void> UserController::getPackages(PackagesCallback onPackages) {
    // Copied here: the controller may go away while the call runs.
    const Parts parts = _parts;
    AccountResult<QList<PackageData>> result = co_await AccountClient().packages(UserInfo::token);
    if (!result.ok()) {
        showFailure(parts.notices, AccountCall::Packages, *result.error);
        co_return;
    }
    // Not reached on failure, so a caller learns that the fetch is over from the end of the task,
    // as fetchPackages does, not from the callback.
    onPackages(std::move(result.record));
}

QCoro::Task<QStringList> UserController::getPayUrl(QString price, QString method,
                                                   qint64 packageId) {
    const Parts parts = _parts;
    QString priceField;
    try {
        // A price that cannot be converted is treated like an unreadable Buy answer, and no order
        // is requested: for abc the notice ends with the message that the price is not a number.
        priceField = priceText(price);
    } catch (const std::exception& error) {
        showFailure(parts.notices, AccountCall::Buy,
                    AccountError{AccountFailure::Unreadable, describe(error)});
        co_return QStringList();
    }
    const AccountResult<PayOrder> result =
        co_await AccountClient().buy(UserInfo::token, packageId, method, priceField);
    if (!result.ok()) {
        showFailure(parts.notices, AccountCall::Buy, *result.error);
        co_return QStringList();
    }
    co_return QStringList{result.record.tradeNo, result.record.payUrl};
}

// false means unpaid or failed alike; only the notice tells them apart, and a refusal shows none.
QCoro::Task<bool> UserController::queryOrder(QString tradeNo) {
    const Parts parts = _parts;
    const AccountResult<bool> result = co_await AccountClient().orderPaid(UserInfo::token, tradeNo);
    if (!result.ok()) {
        showFailure(parts.notices, AccountCall::Order, *result.error);
        co_return false;
    }
    co_return result.record;
}

} // namespace pelora
