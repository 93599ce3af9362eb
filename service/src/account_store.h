#pragma once

#include "database.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelora::service {

struct UserRecord {
    std::int64_t id = 0;
    std::string email;
    std::string userName;
    std::string uuid;
    std::string subKey;
    std::int64_t uploadBytes = 0;
    std::int64_t downloadBytes = 0;
    std::int64_t transferEnableBytes = 0;
    std::int64_t expireAt = 0; // unix seconds
    std::int64_t lastUsedAt = 0;
};

struct PackageRecord {
    std::int64_t id = 0;
    std::string name;
    std::string price; // decimal text, as shown and as sent back by the client
    std::string content;
    std::int64_t bandwidthGb = 0;
    std::int64_t days = 0;
    std::int64_t autoRenew = 0;
    std::int64_t autoResetBandwidth = 0;
    std::int64_t status = 1;
};

struct OrderRecord {
    std::string tradeNo;
    std::int64_t userId = 0;
    std::int64_t packageId = 0;
    std::string payType;
    std::string price;
    std::int64_t status = 0; // 1 once paid
};

enum class PayOutcome { Paid, AlreadyPaid, UnknownOrder };

constexpr std::int64_t kBytesPerGb = 1024LL * 1024 * 1024;

// Accounts, tokens, packages and orders in SQLite. Every method is one locked unit
// of work; methods that write several rows do so in one transaction.
class AccountStore {
public:
    AccountStore(const std::filesystem::path& file, std::chrono::seconds tokenLifetime);

    // Creates the tables, and the demo accounts and packages when there are no accounts yet.
    void initialise();

    std::optional<std::int64_t> checkPassword(const std::string& email,
                                              const std::string& password);
    std::string issueToken(std::int64_t userId);
    std::optional<std::int64_t> userForToken(const std::string& token);

    // Returns the message to show when the account cannot be created, nothing on success.
    std::optional<std::string> registerUser(const std::string& email, const std::string& password);

    std::optional<UserRecord> user(std::int64_t id);
    std::optional<UserRecord> userBySubKey(const std::string& subKey);

    std::vector<PackageRecord> packages();
    std::optional<PackageRecord> package(std::int64_t id);

    std::string createOrder(std::int64_t userId, const PackageRecord& package,
                            const std::string& payType);
    std::optional<OrderRecord> order(const std::string& tradeNo);
    // Marks the order paid and extends the account by the package, at most once.
    PayOutcome payOrder(const std::string& tradeNo);

    std::int64_t userCount();

private:
    std::optional<UserRecord> readUser(Statement& query);
    void insertUser(const std::string& email, const std::string& password, std::int64_t expireAt,
                    std::int64_t transferBytes, std::int64_t uploadBytes,
                    std::int64_t downloadBytes);
    void seed();

    Database db_;
    std::chrono::seconds tokenLifetime_;
};

std::int64_t unixNow();

} // namespace pelora::service
