/*
 * Each test gets a running AccountService, plus helpers that turn its HTTP answers into JSON or a
 * Session. A service has to be started first, since client() reads the port from service_, and the
 * request helpers build a new client for each call. A failed connection throws, while a wrong
 * status only records a test failure and the body is still parsed.
 */
#include "service_fixture.h"

#include <cstdlib>

namespace pelora::service::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "pelora-service-XXXXXX");
    // mkdtemp overwrites the six X's inside pattern, so it holds the real path only after this
    // call.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary directory from " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    // With the error_code overload a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ServiceOptions ServiceTest::defaultOptions() const {
    ServiceOptions options;
    options.listenHost = "127.0.0.1";
    // Port 0 lets the system choose; client() asks the service for the result.
    options.listenPort = 0;
    options.dataDir = dataDir_.path() / "data";
    return options;
}

void ServiceTest::startService(ServiceOptions options) {
    // make_unique runs before the assignment drops the old service, so without this reset two
    // would exist at once.
    service_.reset();
    service_ = std::make_unique<AccountService>(std::move(options));
    service_->start();
}

httplib::Client ServiceTest::client() const {
    httplib::Client cli("127.0.0.1", service_->port());
    cli.set_connection_timeout(30);
    cli.set_read_timeout(60);
    return cli;
}

nlohmann::json ServiceTest::getJson(const std::string& path, const httplib::Params& query) {
    auto res = client().Get(path, query, httplib::Headers{});
    if (!res)
        throw std::runtime_error("GET " + path + " failed: " + httplib::to_string(res.error()));
    EXPECT_EQ(res->status, 200) << "GET " << path;
    return nlohmann::json::parse(res->body);
}

nlohmann::json ServiceTest::postJson(const std::string& path, const httplib::Params& form) {
    auto res = client().Post(path, form);
    if (!res)
        throw std::runtime_error("POST " + path + " failed: " + httplib::to_string(res.error()));
    EXPECT_EQ(res->status, 200) << "POST " << path;
    return nlohmann::json::parse(res->body);
}

Session ServiceTest::login(const std::string& email, const std::string& password) {
    const auto answer = postJson("/api/token", {{"email", email}, {"passwd", password}});
    if (answer.at("ret") != 1)
        throw std::runtime_error("login of " + email + " refused: " + answer.dump());
    return {answer.at("data").at("user_id").get<std::int64_t>(),
            answer.at("data").at("token").get<std::string>()};
}

nlohmann::json ServiceTest::userData(const Session& session) {
    return getJson("/api/user/" + std::to_string(session.userId),
                   {{"access_token", session.token}});
}

} // namespace pelora::service::test
