#pragma once

#include "account_store.h"
#include "attempt_limits.h"
#include "proxy_nodes.h"
#include "service_options.h"

#include <httplib.h>
#include <string>
#include <thread>

namespace pelora::service {

// The whole service: the account API, the subscription and GeoIP downloads, the
// web pages and the local proxy nodes, on one listen address.
class AccountService {
public:
    // Opens (and on first start seeds) the database, starts the proxy nodes and binds
    // the listen address; throws with a message naming what failed.
    explicit AccountService(ServiceOptions options);
    ~AccountService();
    AccountService(const AccountService&) = delete;
    AccountService& operator=(const AccountService&) = delete;

    int port() const { return port_; }
    // Scheme, host and port of the service, without a trailing slash.
    std::string baseUrl() const;
    const std::vector<ProxyNode>& nodes() const { return nodes_.nodes(); }
    AccountStore& store() { return store_; }

    // Serves on a thread of its own and returns once requests are accepted.
    void start();
    void stop();

private:
    void installApiRoutes();
    void installWebRoutes();

    void login(const httplib::Request& req, httplib::Response& res);
    void tokenLogin(const httplib::Request& req, httplib::Response& res);
    void registerAccount(const httplib::Request& req, httplib::Response& res);
    void userData(const httplib::Request& req, httplib::Response& res);
    void subLink(const httplib::Request& req, httplib::Response& res);
    void packageList(const httplib::Request& req, httplib::Response& res);
    void buy(const httplib::Request& req, httplib::Response& res);
    void orderStatus(const httplib::Request& req, httplib::Response& res);
    void baseInfo(const httplib::Request& req, httplib::Response& res);

    void subscription(const httplib::Request& req, httplib::Response& res);
    void showPayPage(const httplib::Request& req, httplib::Response& res);
    void pay(const httplib::Request& req, httplib::Response& res);

    ServiceOptions options_;
    AttemptLimiter loginAddresses_{options_.loginsPerAddress};
    AttemptLimiter loginEmails_{options_.loginsPerEmail};
    AttemptLimiter registrationAddresses_{options_.registrationsPerAddress};
    AttemptLimiter registrationEmails_{options_.registrationsPerEmail};
    AccountStore store_;
    ProxyNodePool nodes_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

} // namespace pelora::service
