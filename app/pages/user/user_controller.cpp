#include "pages/user/user_controller.h"

#include "bean/profile.h"
#include "pages/profiles/profile_controller.h"
#include "pages/user/account_http.h"
#include "pages/user/price_text.h"
#include "pages/user/saved_session.h"
#include "pages/user/user_info.h"
#include "platform/notices.h"
#include "router.h"
#include "utils/constants.h"
#include "utils/detached_task.h"
#include "utils/message_exception.h"

#include <QDebug>
#include <QDesktopServices>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace pelora {

namespace {

using nlohmann::json;

QString describe(const std::exception& error) {
    if (const auto* message = dynamic_cast<const MessageException*>(&error))
        return message->message();
    return QString::fromUtf8(error.what());
}

const json& member(const json& object, const char* key) {
    if (!object.is_object())
        throw std::invalid_argument(std::string("expected an object holding \"") + key + "\"");
    const auto found = object.find(key);
    if (found == object.end())
        throw std::invalid_argument(std::string("the answer has no \"") + key + "\"");
    return *found;
}

QString requireText(const json& object, const char* key) {
    const json& value = member(object, key);
    if (!value.is_string())
        throw std::invalid_argument(std::string("\"") + key + "\" is not text");
    return QString::fromStdString(value.get<std::string>());
}

qint64 requireInteger(const json& object, const char* key) {
    const json& value = member(object, key);
    if (!value.is_number_integer() ||
        (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
        throw std::invalid_argument(std::string("\"") + key + "\" is not an integer");
    return value.get<qint64>();
}

double requireNumber(const json& object, const char* key) {
    const json& value = member(object, key);
    if (!value.is_number())
        throw std::invalid_argument(std::string("\"") + key + "\" is not a number");
    return value.get<double>();
}

bool retIsOne(const json& answer) {
    const auto ret = answer.find("ret");
    return ret != answer.end() && isNumberOne(*ret);
}

QCoro::Task<void> passwordLogin(Notices& notices, QString email, QString password) {
    try {
        // Fields are built before the await: GCC 12 cannot keep a braced list
        // across one.
        const FormFields fields{{QStringLiteral("email"), email},
                                {QStringLiteral("passwd"), password}};
        const AccountReply reply = co_await accountPostForm(QStringLiteral("/api/token"), fields);
        if (!reply.ok()) {
            notices.show(QStringLiteral("网络异常"));
            co_return;
        }
        const json answer = reply.json();
        if (!retIsOne(answer)) {
            notices.show(QStringLiteral("登录失败"));
            co_return;
        }
        const json& data = member(answer, "data");
        const qint64 uid = requireInteger(data, "user_id");
        const QString token = requireText(data, "token");
        UserInfo::uid = uid;
        UserInfo::token = token;
    } catch (const std::exception& error) {
        qWarning().noquote() << "password login failed:" << describe(error);
        notices.show(QStringLiteral("异常"));
    }
}

QCoro::Task<qint64> tokenLogin(Notices& notices, QString token) {
    try {
        // Encoded so that a saved token can only ever name one path segment.
        const AccountReply reply = co_await accountGet(
            QStringLiteral("/api/token/") + QString::fromLatin1(QUrl::toPercentEncoding(token)));
        if (!reply.ok()) {
            notices.show(QStringLiteral("网络异常"));
            co_return -1;
        }
        const json answer = reply.json();
        if (retIsOne(answer)) {
            const json& data = member(answer, "data");
            const qint64 uid = requireInteger(data, "userId");
            const QString newToken = requireText(data, "token");
            UserInfo::uid = uid;
            UserInfo::token = newToken;
            co_return uid;
        }
        SavedSession::remove();
        notices.show(QStringLiteral("登录失败"));
        co_return 0;
    } catch (const std::exception& error) {
        qWarning().noquote() << "token login failed:" << describe(error);
        notices.show(QStringLiteral("异常"));
        co_return -2;
    }
}

QCoro::Task<QString> fetchSubLink(Notices& notices) {
    try {
        const FormFields fields{{QStringLiteral("access_token"), UserInfo::token},
                                {QStringLiteral("sub"), QStringLiteral("vortan")}};
        const AccountReply reply = co_await accountGet(QStringLiteral("/api/sublink"), fields);
        if (!reply.ok()) {
            notices.show(QStringLiteral("网络异常"));
            co_return QString();
        }
        const json answer = reply.json();
        if (!retIsOne(answer)) {
            notices.show(QStringLiteral("获取节点失败,请联系客服"));
            co_return QString();
        }
        QString link = jsonText(member(answer, "data"));
        link.replace(QStringLiteral("sub"), QStringLiteral("vortan"));
        UserInfo::sublink = link;
        co_return link;
    } catch (const std::exception& error) {
        qWarning().noquote() << "subscription link unreadable:" << describe(error);
        notices.show(QStringLiteral("获取节点异常"));
        co_return QString();
    }
}

QCoro::Task<void> redirectTo(Router& router, QString target) {
    if (target == u"login")
        co_await router.navigate(QStringLiteral("/tab/user/login"));
    else if (target == u"reg")
        co_await router.navigate(QStringLiteral("/tab/user/reg"));
}

} // namespace

UserController::UserController(Router& router, Notices& notices,
                               ProfileControllerFactory makeProfileController) {
    auto parts = std::make_shared<Parts>(router, notices);
    parts->profiles = makeProfileController();
    parts->makeProfileController = std::move(makeProfileController);
    _parts = std::move(parts);
}

QString UserController::path() {
    return SavedSession::path();
}

QCoro::Task<void> UserController::login(QString email, QString password) {
    return loginWith(_parts, std::move(email), std::move(password));
}

QCoro::Task<void> UserController::loginWith(SharedParts parts, QString email, QString password) {
    try {
        if (SavedSession::exists()) {
            // A saved login wins over what was typed.
            const QString token = SavedSession::tokenOf(SavedSession::read());
            if (token.isEmpty()) {
                SavedSession::remove();
                co_return;
            }
            co_await tokenLogin(parts->notices, token);
        } else {
            co_await passwordLogin(parts->notices, email, password);
        }
        if (UserInfo::uid < 1) {
            parts->notices.show(QStringLiteral("登录失败"));
            co_return;
        }
        const bool userDataRead = co_await getUserInfoWith(parts);
        if (!userDataRead)
            co_return;
        co_await fetchSubLink(parts->notices);
        SavedSession::write(UserInfo::token, UserInfo::uid, UserInfo::sublink, UserInfo::expireIn);
        co_await downSubLinkWith(parts);
        UserInfo::status = UserStatus::logined;
        co_await parts->router.navigate(QStringLiteral("/tab/home"));
    } catch (const std::exception& error) {
        qWarning().noquote() << "login failed:" << describe(error);
        parts->notices.show(QStringLiteral("网络异常"));
    }
}

QCoro::Task<void> UserController::loginByPass(QString email, QString password) {
    return passwordLogin(_parts->notices, std::move(email), std::move(password));
}

QCoro::Task<qint64> UserController::loginByToken(QString token) {
    return tokenLogin(_parts->notices, std::move(token));
}

QCoro::Task<QString> UserController::getSubLink() {
    return fetchSubLink(_parts->notices);
}

QCoro::Task<void> UserController::redirect(QString target) {
    return redirectTo(_parts->router, std::move(target));
}

QCoro::Task<bool> UserController::reg(QString email, QString password, QString repeatPassword,
                                      QString code) {
    // Held here: the controller may go away while the call runs.
    const SharedParts parts = _parts;
    if (email.isEmpty()) {
        parts->notices.show(QStringLiteral("邮箱不能为空"));
        co_return false;
    }
    if (password.isEmpty() || repeatPassword.isEmpty()) {
        parts->notices.show(QStringLiteral("密码不能为空"));
        co_return false;
    }
    if (password != repeatPassword) {
        parts->notices.show(QStringLiteral("两次输入的密码不一致"));
        co_return false;
    }
    try {
        const FormFields fields{{QStringLiteral("email"), email},
                                {QStringLiteral("passwd"), password},
                                {QStringLiteral("repasswd"), repeatPassword},
                                {QStringLiteral("code"), code}};
        const AccountReply reply =
            co_await accountPostForm(QStringLiteral("/auth/register"), fields);
        if (!reply.ok()) {
            parts->notices.show(QStringLiteral("网络异常"));
            co_return false;
        }
        const json answer = reply.json();
        if (retIsOne(answer)) {
            parts->notices.show(QStringLiteral("注册成功"));
            startDetached(redirectTo(_parts->router, QStringLiteral("login")),
                          QStringLiteral("showing the login screen"));
            co_return true;
        }
        parts->notices.show(jsonText(member(answer, "msg")));
        co_return false;
    } catch (const std::exception& error) {
        qWarning().noquote() << "registration failed:" << describe(error);
        parts->notices.show(QStringLiteral("异常"));
        co_return false;
    }
}

QCoro::Task<bool> UserController::getUserInfo() {
    return getUserInfoWith(_parts);
}

QCoro::Task<bool> UserController::getUserInfoWith(SharedParts parts) {
    try {
        const FormFields fields{{QStringLiteral("access_token"), UserInfo::token}};
        const AccountReply reply = co_await accountGet(
            QStringLiteral("/api/user/") + QString::number(UserInfo::uid), fields);
        if (!reply.ok()) {
            parts->notices.show(QStringLiteral("网络异常"));
            startDetached(logoutWith(parts), QStringLiteral("logout"));
            co_return false;
        }
        const json answer = reply.json();
        if (!retIsOne(answer)) {
            parts->notices.show(QStringLiteral("获取用户信息失败,请联系客服"));
            startDetached(logoutWith(parts), QStringLiteral("logout"));
            co_return false;
        }
        // Read in this order; what was stored stays stored when a later key fails.
        const json& data = member(answer, "data");
        UserInfo::expireIn = requireText(data, "expire_in");
        requireNumber(data, "d");
        requireText(data, "email");
        requireNumber(data, "t");
        UserInfo::transferEnable = requireNumber(data, "transfer_enable");
        requireNumber(data, "u");
        UserInfo::unusedTraffic = requireText(data, "unusedTraffic");
        UserInfo::userName = requireText(data, "user_name");
        requireText(data, "uuid");
        co_return true;
    } catch (const std::exception& error) {
        qWarning().noquote() << "user data unreadable:" << describe(error);
        co_return false;
    }
}

QCoro::Task<void> UserController::downSubLink() {
    return downSubLinkWith(_parts);
}

QCoro::Task<void> UserController::downSubLinkWith(SharedParts parts) {
    ProfileURL profile = ProfileURL::emptyBean();
    profile.url = UserInfo::sublink;
    auto download = [](Notices& notices, std::shared_ptr<ProfileController> profiles,
                       ProfileURL link) -> QCoro::Task<void> {
        try {
            co_await profiles->addProfile(Profile(std::move(link)));
        } catch (const std::exception& error) {
            notices.show(QStringLiteral("获取节点列表异常: ") + describe(error));
        }
    };
    startDetached(download(parts->notices, parts->profiles, std::move(profile)),
                  QStringLiteral("profile download"));
    co_return;
}

QCoro::Task<void> UserController::logout() {
    return logoutWith(_parts);
}

QCoro::Task<void> UserController::logoutWith(SharedParts parts) {
    try {
        SavedSession::remove();
    } catch (const std::exception& error) {
        qWarning().noquote() << describe(error);
    }
    try {
        parts->makeProfileController()->removeProfile(QString::number(UserInfo::uid) +
                                                      QStringLiteral(".yaml"));
    } catch (const std::exception& error) {
        qWarning().noquote() << "cannot remove the account's profile:" << describe(error);
    }
    UserInfo::reset();
    co_await parts->router.navigate(QStringLiteral("/tab/user/login"));
}

QCoro::Task<void> UserController::launchKf() {
    const QUrl page(Constants::siteUrl + QStringLiteral("/kf.html"));
    if (!QDesktopServices::openUrl(page))
        throw std::runtime_error("cannot open " + page.toString().toStdString() +
                                 " in the default browser");
    co_return;
}

QCoro::Task<void> UserController::getPackages(PackagesCallback onPackages) {
    // Held here: the controller may go away while the call runs.
    const SharedParts parts = _parts;
    QList<PackageData> packages;
    try {
        const FormFields fields{{QStringLiteral("access_token"), UserInfo::token}};
        const AccountReply reply = co_await accountGet(QStringLiteral("/api/package"), fields);
        if (!reply.ok()) {
            parts->notices.show(QStringLiteral("网络异常"));
            co_return;
        }
        const ReqPackage answer = ReqPackage::fromJson(reply.json());
        if (answer.ret != 1) {
            parts->notices.show(QStringLiteral("套餐获取失败"));
            co_return;
        }
        if (!answer.data)
            throw std::invalid_argument("the package list has no \"data\" array");
        packages = *answer.data;
    } catch (const std::exception& error) {
        qWarning().noquote() << "package list unreadable:" << describe(error);
        parts->notices.show(QStringLiteral("套餐获取异常"));
        co_return;
    }
    onPackages(std::move(packages));
}

QCoro::Task<QStringList> UserController::getPayUrl(QString price, QString method,
                                                   qint64 packageId) {
    // Held here: the controller may go away while the call runs.
    const SharedParts parts = _parts;
    const QString token = UserInfo::token;
    try {
        const QString priceField = priceText(price);
        const FormFields fields{{QStringLiteral("access_token"), token},
                                {QStringLiteral("client"), QStringLiteral("win")},
                                {QStringLiteral("shopid"), QString::number(packageId)},
                                {QStringLiteral("type"), QStringLiteral("pay_") + method},
                                {QStringLiteral("price"), priceField}};
        const AccountReply reply = co_await accountPostForm(QStringLiteral("/api/buy"), fields);
        if (!reply.ok()) {
            parts->notices.show(QStringLiteral("网络异常"));
            co_return QStringList();
        }
        const json answer = reply.json();
        if (!retIsOne(answer)) {
            parts->notices.show(QStringLiteral("创建支付订单失败，请重新下单"));
            co_return QStringList();
        }
        const json& data = member(answer, "data");
        co_return QStringList{requireText(data, "tradeno"), requireText(data, "url")};
    } catch (const std::exception& error) {
        parts->notices.show(QStringLiteral("出现异常,请重新下单:") + describe(error));
        co_return QStringList();
    }
}

QCoro::Task<bool> UserController::queryOrder(QString tradeNo) {
    // Held here: the controller may go away while the call runs.
    const SharedParts parts = _parts;
    const QString token = UserInfo::token;
    try {
        const FormFields fields{{QStringLiteral("access_token"), token},
                                {QStringLiteral("pid"), tradeNo}};
        const AccountReply reply = co_await accountPostForm(QStringLiteral("/api/order"), fields);
        if (!reply.ok()) {
            parts->notices.show(QStringLiteral("网络异常"));
            co_return false;
        }
        const json answer = reply.json();
        if (!retIsOne(answer))
            co_return false;
        const json& data = member(answer, "data");
        if (!data.is_object())
            throw std::invalid_argument("the order answer's \"data\" is not an object");
        const auto status = data.find("status");
        co_return status != data.end() && isNumberOne(*status);
    } catch (const std::exception& error) {
        parts->notices.show(QStringLiteral("出现异常:") + describe(error));
        co_return false;
    }
}

} // namespace pelora
