#pragma once

#include "account_service.h"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace pelora::service::test {

inline constexpr const char* kDemoEmail = "demo@pelora.local";
inline constexpr const char* kDemoPassword = "pelora123";
inline constexpr const char* kGuestEmail = "guest@pelora.local";
inline constexpr const char* kGuestPassword = "guest12345";

// A fresh directory under the test temp dir, removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct Session {
    std::int64_t userId = 0;
    std::string token;
};

// Runs a real service in-process on a free loopback port with its own data directory.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override { startService(defaultOptions()); }

    ServiceOptions defaultOptions() const;
    void startService(ServiceOptions options);

    httplib::Client client() const;
    // GET/POST that must answer HTTP 200 with a JSON object; the JSON is returned.
    nlohmann::json getJson(const std::string& path, const httplib::Params& query = {});
    nlohmann::json postJson(const std::string& path, const httplib::Params& form);

    Session login(const std::string& email, const std::string& password);
    nlohmann::json userData(const Session& session);

    TempDir dataDir_;
    std::unique_ptr<AccountService> service_;
};

} // namespace pelora::service::test
