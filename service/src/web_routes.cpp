/*
 * Registers the service's plain web addresses and answers them with pages, files and the
 * subscription profile. The handlers behind patterns take a key or order number from
 * req.matches[1], the pattern's single group, look it up in store_ and answer 404 if it is
 * unknown. GET on a /pay/ address shows the order, while POST to the same address pays it.
 */
#include "account_service.h"
#include "country_mmdb.h"
#include "subscription_profile.h"
#include "web_pages.h"

namespace pelora::service {

namespace {

constexpr const char* kHtmlType = "text/html; charset=utf-8";

} // namespace

void AccountService::installWebRoutes() {
    server_.Get("/generate_204",
                [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server_.Get("/kf.html", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(customerServicePage(options_.appName), kHtmlType);
    });
    server_.Get("/download", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(messagePage(options_.appName, "最新版本号 " + options_.latestVersion),
                        kHtmlType);
    });
    // The size is passed because the data is binary: a length taken from a terminator would stop
    // at the first zero byte.
    server_.Get("/mmdb/Country.mmdb", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(reinterpret_cast<const char*>(country_mmdb), country_mmdb_size,
                        "application/octet-stream");
    });
    server_.Get(
        R"(/vortan/([0-9a-f]+))",
        [this](const httplib::Request& req, httplib::Response& res) { subscription(req, res); });
    server_.Get(R"(/pay/([0-9a-f]+))", [this](const httplib::Request& req, httplib::Response& res) {
        showPayPage(req, res);
    });
    server_.Post(R"(/pay/([0-9a-f]+))",
                 [this](const httplib::Request& req, httplib::Response& res) { pay(req, res); });
}

void AccountService::subscription(const httplib::Request& req, httplib::Response& res) {
    const auto user = store_.userBySubKey(req.matches[1]);
    if (!user) {
        res.status = 404;
        res.set_content("unknown subscription\n", "text/plain; charset=utf-8");
        return;
    }
    // Two names are given: a fixed ASCII one, and one from the application name, which may hold
    // other characters.
    res.set_header("content-disposition",
                   contentDisposition("pelora.yaml", options_.appName + ".yaml"));
    res.set_header("subscription-userinfo", subscriptionUserinfo(*user));
    res.set_header("profile-update-interval", std::to_string(options_.profileUpdateHours));
    // This address is the /generate_204 route registered above, so the two must change together.
    res.set_content(buildProfileYaml(nodes(), baseUrl() + "/generate_204"),
                    "text/yaml; charset=utf-8");
}

void AccountService::showPayPage(const httplib::Request& req, httplib::Response& res) {
    const auto order = store_.order(req.matches[1]);
    // An order whose package no longer exists gets the same 404 as an unknown order, since the
    // page needs both records.
    const auto package = order ? store_.package(order->packageId) : std::nullopt;
    if (!order || !package) {
        res.status = 404;
        res.set_content(messagePage(options_.appName, "订单不存在"), kHtmlType);
        return;
    }
    res.set_content(payPage(options_.appName, *order, *package), kHtmlType);
}

void AccountService::pay(const httplib::Request& req, httplib::Response& res) {
    const std::string tradeNo = req.matches[1];
    // The dereference below relies on every other outcome meaning that the order exists.
    if (store_.payOrder(tradeNo) == PayOutcome::UnknownOrder) {
        res.status = 404;
        res.set_content(messagePage(options_.appName, "订单不存在"), kHtmlType);
        return;
    }
    // Paying twice (a reload of the form) changes nothing and shows the same page.
    res.set_content(paidPage(options_.appName, *store_.order(tradeNo)), kHtmlType);
}

} // namespace pelora::service
