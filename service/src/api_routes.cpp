/*
 * Serves the client's JSON API: login, registration, account data, the subscription link, packages
 * and orders. installApiRoutes ties each path to a handler, which reads its parameters, asks the
 * store and sends one reply. When requireParam or authenticate gives nothing, the failure is
 * already answered, so the handler just returns. Login and registration consult the attempt
 * limiters before they reach the store. The handlers behind authenticate work for the user that
 * the access_token resolves to, never for an id taken from the request alone.
 */
#include "account_service.h"
#include "ascii_case.h"
#include "http_replies.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace pelora::service {

namespace {

using nlohmann::json;

constexpr std::size_t kMaxEmailLength = 254;
// Both password bounds are compared with size(), so they count bytes; one Chinese character takes
// three in UTF-8.
constexpr std::size_t kMinPasswordLength = 6;
constexpr std::size_t kMaxPasswordLength = 128;
constexpr std::size_t kMaxInviteCodeLength = 64;
constexpr const char* tooManyAttempts = "尝试次数过多，请稍后再试";

// Emails are one account whatever their case.
std::string emailKey(std::string_view email) {
    return vortan::ascii_lower(email);
}

// Accepts a whole string of decimal digits that fits in 64 bits, zero included. The pointer test
// refuses "12a", where parsing stops after 12; empty or overflowing text sets ec, and "-5" parses
// but fails the sign test.
std::optional<std::int64_t> parseId(const std::string& text) {
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || ptr != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

// Prices travel as plain decimal text ("30", "30.0", "29.90").
std::optional<double> parsePrice(const std::string& text) {
    // The character filter keeps out signs, exponents, "inf" and "nan", which from_chars would
    // otherwise read as numbers. It lets "1.2.3" through, but parsing stops at the second dot and
    // the pointer test below refuses it.
    if (text.empty() || text.size() > 16 ||
        text.find_first_not_of("0123456789.") != std::string::npos || text.front() == '.')
        return std::nullopt;
    double value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || ptr != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool plausibleEmail(const std::string& email) {
    if (email.empty() || email.size() > kMaxEmailLength)
        return false;
    for (const char c : email) {
        // The cast matters where char is signed: bytes from 0x80 up would turn negative and be
        // refused as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f)
            return false;
    }
    const auto at = email.find('@');
    if (at == 0 || at == std::string::npos || email.find('@', at + 1) != std::string::npos)
        return false;
    const auto dot = email.find('.', at + 2);
    return dot != std::string::npos && dot + 1 < email.size();
}

std::string localTimeText(std::int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm parts{};
    // Handlers run on several threads, so this uses localtime_r, which fills the caller's struct
    // instead of a shared one. The text is in the server's time zone.
    localtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

// Whole gigabytes as an integer, anything else as a fraction.
json gigabytes(std::int64_t bytes) {
    if (bytes % kBytesPerGb == 0)
        return bytes / kBytesPerGb;
    return static_cast<double>(bytes) / static_cast<double>(kBytesPerGb);
}

std::string trafficText(std::int64_t bytes) {
    char text[48];
    std::snprintf(text, sizeof text, "%.2fGB",
                  static_cast<double>(bytes) / static_cast<double>(kBytesPerGb));
    return text;
}

json userJson(const UserRecord& user) {
    // Usage can pass the allowance, so the rest stops at zero: 50 GB allowed with 48 down and 5 up
    // shows "0.00GB", not -3.
    const std::int64_t unused =
        std::max<std::int64_t>(0, user.transferEnableBytes - user.uploadBytes - user.downloadBytes);
    // Units differ within this object: "u" and "d" are bytes, while "transfer_enable" is in
    // gigabytes.
    return json{{"expire_in", localTimeText(user.expireAt)},
                {"d", user.downloadBytes},
                {"email", user.email},
                {"t", user.lastUsedAt},
                {"transfer_enable", gigabytes(user.transferEnableBytes)},
                {"u", user.uploadBytes},
                {"unusedTraffic", trafficText(unused)},
                {"user_name", user.userName},
                {"uuid", user.uuid}};
}

json packageJson(const PackageRecord& p) {
    return json{{"id", p.id},
                {"name", p.name},
                {"price", p.price},
                {"content", p.content},
                {"auto_renew", p.autoRenew},
                {"auto_reset_bandwidth", p.autoResetBandwidth},
                {"status", p.status}};
}

// The user the request's access_token belongs to, or nothing after answering ret 0.
std::optional<std::int64_t> authenticate(AccountStore& store, const httplib::Request& req,
                                         httplib::Response& res) {
    const auto token = requireParam(req, res, "access_token");
    if (!token)
        return std::nullopt;
    const auto userId = store.userForToken(*token);
    if (!userId)
        replyFailure(res, "登录已失效，请重新登录");
    return userId;
}

} // namespace

void AccountService::installApiRoutes() {
    // Turns a member function into the callable the server wants. The lambda holds a bare `this`,
    // so the service must outlive the use of its routes.
    auto bind = [this](auto method) {
        return [this, method](const httplib::Request& req, httplib::Response& res) {
            (this->*method)(req, res);
        };
    };
    server_.Get("/api/base", bind(&AccountService::baseInfo));
    server_.Post("/api/token", bind(&AccountService::login));
    server_.Get(R"(/api/token/([^/]+))", bind(&AccountService::tokenLogin));
    server_.Post("/auth/register", bind(&AccountService::registerAccount));
    server_.Get(R"(/api/user/(\d+))", bind(&AccountService::userData));
    server_.Get("/api/sublink", bind(&AccountService::subLink));
    server_.Get("/api/package", bind(&AccountService::packageList));
    server_.Post("/api/buy", bind(&AccountService::buy));
    server_.Post("/api/order", bind(&AccountService::orderStatus));
}

void AccountService::baseInfo(const httplib::Request&, httplib::Response& res) {
    const std::string base = baseUrl();
    replySuccess(res, json{{"website", base},
                           {"kf_url", base + "/kf.html"},
                           {"name", options_.appName},
                           {"ver", options_.latestVersion},
                           {"update_url", base + "/download"},
                           {"payurl", base + "/pay"},
                           {"tip", "欢迎使用" + options_.appName}});
}

void AccountService::login(const httplib::Request& req, httplib::Response& res) {
    const auto email = requireParam(req, res, "email");
    // Each parameter is asked for only if the one before it was there, so a request lacking
    // several gets a single failure reply.
    const auto password = email ? requireParam(req, res, "passwd") : std::nullopt;
    if (!password)
        return;
    const std::string address = "address " + req.remote_addr;
    const std::string account = "email " + emailKey(*email);
    // Either count is enough to refuse. The refused request is not recorded, so retrying while
    // locked out does not lengthen the wait; it ends as older failures leave the window.
    if (loginAddresses_.exhausted(address) || loginEmails_.exhausted(account)) {
        replyFailure(res, tooManyAttempts);
        return;
    }
    const auto userId = store_.checkPassword(*email, *password);
    if (!userId) {
        loginAddresses_.record(address);
        loginEmails_.record(account);
        replyFailure(res, "邮箱或密码错误");
        return;
    }
    // Only the email's count is cleared. Failures from this address stay, since they may belong to
    // other accounts.
    loginEmails_.clear(account);
    replySuccess(res, json{{"user_id", *userId}, {"token", store_.issueToken(*userId)}},
                 "登录成功");
}

void AccountService::tokenLogin(const httplib::Request& req, httplib::Response& res) {
    const std::string token = req.matches[1];
    const auto userId = store_.userForToken(token);
    if (!userId) {
        replyFailure(res, "登录已失效，请重新登录");
        return;
    }
    // Hands back the token it was given; unlike login, no new one is issued.
    replySuccess(res, json{{"userId", *userId}, {"token", token}}, "登录成功");
}

void AccountService::registerAccount(const httplib::Request& req, httplib::Response& res) {
    const auto email = requireParam(req, res, "email");
    const auto password = email ? requireParam(req, res, "passwd") : std::nullopt;
    const auto repeat = password ? requireParam(req, res, "repasswd") : std::nullopt;
    if (!repeat)
        return;
    // The code is optional: a missing parameter reads as an empty string, which passes the length
    // test below.
    const std::string code = req.get_param_value("code");
    const std::string address = "address " + req.remote_addr;
    const std::string account = "email " + emailKey(*email);
    if (registrationAddresses_.exhausted(address) || registrationEmails_.exhausted(account)) {
        replyFailure(res, tooManyAttempts);
        return;
    }
    // Every attempt that gets this far counts, whether it then fails a check or succeeds, because
    // the limit is on registrations as well as on mistakes. Nothing here clears the counts.
    registrationAddresses_.record(address);
    registrationEmails_.record(account);
    if (!plausibleEmail(*email)) {
        replyFailure(res, "邮箱格式不正确");
    } else if (password->size() < kMinPasswordLength || password->size() > kMaxPasswordLength) {
        replyFailure(res, "密码长度须为6到128位");
    } else if (*password != *repeat) {
        replyFailure(res, "两次输入的密码不一致");
    } else if (code.size() > kMaxInviteCodeLength) {
        replyFailure(res, "邀请码无效");
    } else if (const auto problem = store_.registerUser(*email, *password)) {
        replyFailure(res, *problem);
    } else {
        replySuccess(res, nullptr, "注册成功");
    }
}

void AccountService::userData(const httplib::Request& req, httplib::Response& res) {
    // The route admits digits only, but a number too long for 64 bits still gives nothing here.
    // That case is held back until the token is checked, then refused like a foreign id.
    const auto requested = parseId(req.matches[1]);
    const auto userId = authenticate(store_, req, res);
    if (!userId)
        return;
    // A token opens its own account only.
    if (!requested || *requested != *userId) {
        replyFailure(res, "无权查看该用户");
        return;
    }
    const auto user = store_.user(*userId);
    if (!user) {
        replyFailure(res, "用户不存在");
        return;
    }
    replySuccess(res, userJson(*user));
}

void AccountService::subLink(const httplib::Request& req, httplib::Response& res) {
    const auto userId = authenticate(store_, req, res);
    if (!userId)
        return;
    const auto user = store_.user(*userId);
    if (!user) {
        replyFailure(res, "用户不存在");
        return;
    }
    // The client turns every "sub" of this link into "vortan"; the rewritten form,
    // /vortan/{key}, is the address served. Keys are hex, so "sub" occurs only here.
    replySuccess(res, baseUrl() + "/sub/" + user->subKey);
}

void AccountService::packageList(const httplib::Request& req, httplib::Response& res) {
    if (!authenticate(store_, req, res))
        return;
    // Starting from an explicit array makes an empty package list go out as [] rather than null.
    json list = json::array();
    for (const auto& p : store_.packages())
        list.push_back(packageJson(p));
    replySuccess(res, std::move(list));
}

void AccountService::buy(const httplib::Request& req, httplib::Response& res) {
    const auto userId = authenticate(store_, req, res);
    if (!userId)
        return;
    const auto client = requireParam(req, res, "client");
    const auto shopId = client ? requireParam(req, res, "shopid") : std::nullopt;
    const auto payType = shopId ? requireParam(req, res, "type") : std::nullopt;
    const auto priceText = payType ? requireParam(req, res, "price") : std::nullopt;
    if (!priceText)
        return;
    if (*payType != "pay_alipay" && *payType != "pay_wxpay") {
        replyFailure(res, "不支持的支付方式: " + *payType);
        return;
    }
    const auto packageId = parseId(*shopId);
    if (!packageId) {
        replyFailure(res, "shopid 必须是套餐编号");
        return;
    }
    const auto package = store_.package(*packageId);
    if (!package) {
        replyFailure(res, "套餐不存在");
        return;
    }
    const auto price = parsePrice(*priceText);
    const auto listed = parsePrice(package->price);
    if (!price) {
        replyFailure(res, "price 必须是金额");
        return;
    }
    // The client's price must match the listed one, compared as numbers so that "30" equals
    // "30.0". The margin absorbs floating-point error but is under one cent: 29.99 against 30.00
    // differs by 0.01 and is refused. A listed price that does not parse also ends here.
    if (!listed || std::fabs(*price - *listed) > 0.005) {
        replyFailure(res, "价格与套餐不符，请刷新后重新下单");
        return;
    }
    // The order is made from the stored package, not from the price the client sent. The returned
    // number goes into the payment link and is what orderStatus expects as "pid".
    const std::string tradeNo = store_.createOrder(*userId, *package, *payType);
    replySuccess(res, json{{"tradeno", tradeNo}, {"url", baseUrl() + "/pay/" + tradeNo}},
                 "订单已创建");
}

void AccountService::orderStatus(const httplib::Request& req, httplib::Response& res) {
    const auto userId = authenticate(store_, req, res);
    if (!userId)
        return;
    const auto tradeNo = requireParam(req, res, "pid");
    if (!tradeNo)
        return;
    const auto order = store_.order(*tradeNo);
    // Another user's order gets the same answer as a missing one, so the reply does not reveal
    // which trade numbers exist.
    if (!order || order->userId != *userId) {
        replyFailure(res, "订单不存在");
        return;
    }
    replySuccess(res, json{{"tradeno", order->tradeNo}, {"status", order->status}});
}

} // namespace pelora::service
