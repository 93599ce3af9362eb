/*
 * Keeps users, login tokens, packages and orders in SQLite. Calls lock the database around their
 * own queries, while helpers such as insertUser() and readUser() rely on the caller's lock;
 * changes that belong together share a transaction. initialise() has to run before the other
 * calls, since it creates the tables. checkPassword() yields a user id, issueToken() turns an id
 * into a token, and userForToken() leads from the token back to the id. createOrder() records an
 * unpaid order, and payOrder() settles it by adding the package's days and traffic to the user.
 */
#include "account_store.h"

#include "credentials.h"

#include <nlohmann/json.hpp>

namespace pelora::service {

namespace {

// Runs at each start, and IF NOT EXISTS leaves existing tables as they are: a column added here
// does not reach a database made earlier. Times are Unix seconds; users count traffic in bytes,
// packages in GB. The two status columns differ: a package with 1 is on offer, an order goes from
// 0 (unpaid) to 1 (paid). NOCASE makes email lookups and the UNIQUE check ignore ASCII case.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users (
    id INTEGER PRIMARY KEY,
    email TEXT NOT NULL UNIQUE COLLATE NOCASE,
    user_name TEXT NOT NULL,
    password_hash TEXT NOT NULL,
    uuid TEXT NOT NULL,
    sub_key TEXT NOT NULL UNIQUE,
    upload INTEGER NOT NULL DEFAULT 0,
    download INTEGER NOT NULL DEFAULT 0,
    transfer_enable INTEGER NOT NULL DEFAULT 0,
    expire_at INTEGER NOT NULL,
    last_used_at INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS tokens (
    token_hash TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    expires_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS packages (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    price TEXT NOT NULL,
    content TEXT NOT NULL,
    bandwidth_gb INTEGER NOT NULL,
    days INTEGER NOT NULL,
    auto_renew INTEGER NOT NULL DEFAULT 0,
    auto_reset_bandwidth INTEGER NOT NULL DEFAULT 0,
    status INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS orders (
    tradeno TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    package_id INTEGER NOT NULL REFERENCES packages(id),
    pay_type TEXT NOT NULL,
    price TEXT NOT NULL,
    status INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    paid_at INTEGER
);
)sql";

// readUser() reads these by position, so a change of order or a new column must be made in both
// places. The password hash is left out, which keeps it out of UserRecord.
constexpr const char* kUserColumns = "id, email, user_name, uuid, sub_key, upload, download, "
                                     "transfer_enable, expire_at, last_used_at";

// Cuts 32 hex digits at 8, 12, 16 and 20 into the usual 8-4-4-4-12 groups.
std::string newUuid() {
    const std::string hex = randomHex(16);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

// Without an '@', find() gives npos and the whole text becomes the name.
std::string userNameOf(const std::string& email) {
    return email.substr(0, email.find('@'));
}

// Numbers are written as JSON strings: 50 GB for 30 days gives "bandwidth":"50" and "expire":"30".
// payOrder() does not read this text but the bandwidth_gb and days columns, so both must be given
// the same values.
std::string packageContent(std::int64_t bandwidthGb, std::int64_t days, const std::string& extra) {
    return nlohmann::json{{"bandwidth", std::to_string(bandwidthGb)},
                          {"expire", std::to_string(days)},
                          {"content_extra", extra},
                          {"class", "1"},
                          {"class_expire", std::to_string(days)},
                          {"reset_value", std::to_string(bandwidthGb)},
                          {"speedlimit", "0"},
                          {"connector", "3"},
                          {"node_group", "0"},
                          {"limitamount", "0"}}
        .dump();
}

} // namespace

std::int64_t unixNow() {
    // Wall-clock time, because the results are stored and compared again after a restart.
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

AccountStore::AccountStore(const std::filesystem::path& file, std::chrono::seconds tokenLifetime)
    : db_(file), tokenLifetime_(tokenLifetime) {}

void AccountStore::initialise() {
    // Held through seed() and insertUser(), which take no lock of their own.
    auto lock = db_.lock();
    Transaction tx(db_);
    db_.execScript(kSchema);
    Statement count = db_.prepare("SELECT COUNT(*) FROM users");
    count.step();
    // Only an empty users table is seeded; the tables and the seed rows are committed together.
    if (count.integer(0) == 0)
        seed();
    tx.commit();
}

// Needs the caller's lock. last_used_at is not set and stays at its default 0 until issueToken()
// updates it.
void AccountStore::insertUser(const std::string& email, const std::string& password,
                              std::int64_t expireAt, std::int64_t transferBytes,
                              std::int64_t uploadBytes, std::int64_t downloadBytes) {
    db_.prepare("INSERT INTO users (email, user_name, password_hash, uuid, sub_key, upload, "
                "download, transfer_enable, expire_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bindAll(email, userNameOf(email), hashPassword(password), newUuid(), randomHex(16),
                 uploadBytes, downloadBytes, transferBytes, expireAt)
        .run();
}

void AccountStore::seed() {
    const std::int64_t now = unixNow();
    constexpr std::int64_t day = 24 * 3600;
    // Multiplying before halving keeps the half: this is 1.5 GB uploaded, where 3 / 2 first would
    // give 1.
    insertUser("demo@pelora.local", "pelora123", now + 30 * day, 100 * kBytesPerGb,
               3 * kBytesPerGb / 2, 5 * kBytesPerGb);
    // Its time ran out a day ago, which gives a fresh database an expired account beside a running
    // one.
    insertUser("guest@pelora.local", "guest12345", now - day, 10 * kBytesPerGb, 0, 2 * kBytesPerGb);

    struct SeedPackage {
        const char* name;
        const char* price;
        std::int64_t bandwidthGb;
        std::int64_t days;
        // Ends up inside the content JSON as content_extra, not in a column of its own.
        const char* extra;
    };
    const SeedPackage seedPackages[] = {
        {"入门月付", "15.00", 50, 30, "check-全部线路可用check-最多2台设备clear-不含专线"},
        {"标准月付", "30", 200, 30, "check-全部线路可用check-最多5台设备done-优先客服"},
        {"畅享年付", "268.80", 300, 365,
         "check-全部线路可用check-不限设备check-含专线done-优先客服"},
    };
    for (const auto& p : seedPackages)
        db_.prepare("INSERT INTO packages (name, price, content, bandwidth_gb, days) "
                    "VALUES (?, ?, ?, ?, ?)")
            .bindAll(std::string_view(p.name), std::string_view(p.price),
                     packageContent(p.bandwidthGb, p.days, p.extra), p.bandwidthGb, p.days)
            .run();
}

// Gives the user id on a match and nullopt otherwise, without telling an unknown email from a
// wrong password.
std::optional<std::int64_t> AccountStore::checkPassword(const std::string& email,
                                                        const std::string& password) {
    std::int64_t id = 0;
    std::string hash;
    {
        // This block copies out what is needed, then ends the statement and the lock before any
        // hashing.
        auto lock = db_.lock();
        Statement query = db_.prepare("SELECT id, password_hash FROM users WHERE email = ?");
        query.bindAll(email);
        if (query.step()) {
            id = query.integer(0);
            hash = query.text(1);
        }
    }
    if (hash.empty()) {
        // The same slow hash as for a real account, so the answer's time does not
        // tell which emails have one.
        static const std::string standIn = hashPassword(randomHex(16));
        // The result is ignored on purpose; only the time spent matters.
        verifyPassword(password, standIn);
        return std::nullopt;
    }
    // The slow hash runs outside the lock so other requests are not held up.
    if (!verifyPassword(password, hash))
        return std::nullopt;
    return id;
}

// Returns the only plain copy of the token, as the table gets just its SHA-256. Earlier tokens of
// the same user stay valid until they expire.
std::string AccountStore::issueToken(std::int64_t userId) {
    const std::string token = randomHex(32);
    const std::int64_t now = unixNow();
    auto lock = db_.lock();
    Transaction tx(db_);
    // Clears expired tokens of all users. The <= here complements the > in userForToken(): a token
    // issued at 1000 for 3600 seconds is accepted up to 4599 and removable from 4600.
    db_.prepare("DELETE FROM tokens WHERE expires_at <= ?").bindAll(now).run();
    db_.prepare("INSERT INTO tokens (token_hash, user_id, expires_at) VALUES (?, ?, ?)")
        .bindAll(sha256Hex(token), userId, now + tokenLifetime_.count())
        .run();
    db_.prepare("UPDATE users SET last_used_at = ? WHERE id = ?").bindAll(now, userId).run();
    tx.commit();
    return token;
}

std::optional<std::int64_t> AccountStore::userForToken(const std::string& token) {
    if (token.empty())
        return std::nullopt;
    auto lock = db_.lock();
    Statement query =
        db_.prepare("SELECT user_id FROM tokens WHERE token_hash = ? AND expires_at > ?");
    // The table is keyed by hash, so the given token is hashed the same way before the lookup. A
    // use does not extend the expiry.
    query.bindAll(sha256Hex(token), unixNow());
    if (!query.step())
        return std::nullopt;
    return query.integer(0);
}

// The optional holds the error message: nullopt means the account was created.
std::optional<std::string> AccountStore::registerUser(const std::string& email,
                                                      const std::string& password) {
    // Hashed before locking, as it is slow; the cost is paid even if the email turns out to be
    // taken.
    const std::string hash = hashPassword(password);
    auto lock = db_.lock();
    Transaction tx(db_);
    // Looked up under the same lock as the insert, so no other call on this store can take the
    // email in between.
    Statement existing = db_.prepare("SELECT 1 FROM users WHERE email = ?");
    existing.bindAll(email);
    if (existing.step())
        return "该邮箱已被注册";
    // A new account starts without time or traffic; buying a package gives both.
    db_.prepare("INSERT INTO users (email, user_name, password_hash, uuid, sub_key, expire_at) "
                "VALUES (?, ?, ?, ?, ?, ?)")
        .bindAll(email, userNameOf(email), hash, newUuid(), randomHex(16), unixNow())
        .run();
    tx.commit();
    return std::nullopt;
}

// Expects a bound query that selects kUserColumns and steps it itself, once; the callers match on
// unique columns, so there is at most one row.
std::optional<UserRecord> AccountStore::readUser(Statement& query) {
    if (!query.step())
        return std::nullopt;
    UserRecord user;
    user.id = query.integer(0);
    user.email = query.text(1);
    user.userName = query.text(2);
    user.uuid = query.text(3);
    user.subKey = query.text(4);
    user.uploadBytes = query.integer(5);
    user.downloadBytes = query.integer(6);
    user.transferEnableBytes = query.integer(7);
    user.expireAt = query.integer(8);
    user.lastUsedAt = query.integer(9);
    return user;
}

std::optional<UserRecord> AccountStore::user(std::int64_t id) {
    auto lock = db_.lock();
    Statement query =
        db_.prepare(std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?");
    query.bindAll(id);
    return readUser(query);
}

// Expired accounts are found too; expireAt in the record tells them apart.
std::optional<UserRecord> AccountStore::userBySubKey(const std::string& subKey) {
    auto lock = db_.lock();
    Statement query =
        db_.prepare(std::string("SELECT ") + kUserColumns + " FROM users WHERE sub_key = ?");
    query.bindAll(subKey);
    return readUser(query);
}

namespace {

// Unlike readUser() this does not step: the caller must already stand on a row. The positions
// follow kPackageColumns.
PackageRecord readPackage(const Statement& query) {
    PackageRecord p;
    p.id = query.integer(0);
    p.name = query.text(1);
    p.price = query.text(2);
    p.content = query.text(3);
    p.bandwidthGb = query.integer(4);
    p.days = query.integer(5);
    p.autoRenew = query.integer(6);
    p.autoResetBandwidth = query.integer(7);
    p.status = query.integer(8);
    return p;
}

// Holds the whole SELECT up to the table name, so callers append only their WHERE clause.
constexpr const char* kPackageColumns = "SELECT id, name, price, content, bandwidth_gb, days, "
                                        "auto_renew, auto_reset_bandwidth, status FROM packages";

} // namespace

std::vector<PackageRecord> AccountStore::packages() {
    auto lock = db_.lock();
    Statement query = db_.prepare(std::string(kPackageColumns) + " WHERE status = 1 ORDER BY id");
    std::vector<PackageRecord> result;
    while (query.step())
        result.push_back(readPackage(query));
    return result;
}

std::optional<PackageRecord> AccountStore::package(std::int64_t id) {
    auto lock = db_.lock();
    // A package taken off offer reads as missing here, just as packages() leaves it out.
    Statement query = db_.prepare(std::string(kPackageColumns) + " WHERE id = ? AND status = 1");
    query.bindAll(id);
    if (!query.step())
        return std::nullopt;
    return readPackage(query);
}

// Copies the price into the order, so a later change to the package leaves it alone. The status
// starts at the column's default 0, unpaid.
std::string AccountStore::createOrder(std::int64_t userId, const PackageRecord& package,
                                      const std::string& payType) {
    // Trade numbers go into URLs that the client rewrites; hex never holds "sub".
    const std::string tradeNo = randomHex(12);
    auto lock = db_.lock();
    db_.prepare("INSERT INTO orders (tradeno, user_id, package_id, pay_type, price, created_at) "
                "VALUES (?, ?, ?, ?, ?, ?)")
        .bindAll(tradeNo, userId, package.id, payType, package.price, unixNow())
        .run();
    return tradeNo;
}

// Finds paid and unpaid orders alike, by trade number alone; userId says whose it is.
std::optional<OrderRecord> AccountStore::order(const std::string& tradeNo) {
    auto lock = db_.lock();
    Statement query =
        db_.prepare("SELECT tradeno, user_id, package_id, pay_type, price, status FROM orders "
                    "WHERE tradeno = ?");
    query.bindAll(tradeNo);
    if (!query.step())
        return std::nullopt;
    OrderRecord o;
    o.tradeNo = query.text(0);
    o.userId = query.integer(1);
    o.packageId = query.integer(2);
    o.payType = query.text(3);
    o.price = query.text(4);
    o.status = query.integer(5);
    return o;
}

// Check and updates share one lock and one transaction, so a repeated payment gets AlreadyPaid and
// credits nothing twice.
PayOutcome AccountStore::payOrder(const std::string& tradeNo) {
    const std::int64_t now = unixNow();
    auto lock = db_.lock();
    Transaction tx(db_);
    // The join does not ask for status = 1, so an order can still be paid after its package went
    // off offer. Days and traffic are those the package has now, not at ordering.
    Statement query =
        db_.prepare("SELECT o.user_id, o.status, p.bandwidth_gb, p.days FROM orders o "
                    "JOIN packages p ON p.id = o.package_id WHERE o.tradeno = ?");
    query.bindAll(tradeNo);
    if (!query.step())
        return PayOutcome::UnknownOrder;
    if (query.integer(1) == 1)
        return PayOutcome::AlreadyPaid;
    const std::int64_t userId = query.integer(0);
    const std::int64_t bandwidthGb = query.integer(2);
    // With 30 days bought, an account with 10 days left ends up with 40, and one that expired
    // yesterday with 30. Traffic is added to the allowance, while the used upload and download
    // counts stay.
    const std::int64_t days = query.integer(3);
    // An expired account starts its new period now, a running one is extended.
    db_.prepare("UPDATE users SET expire_at = MAX(expire_at, ?) + ?, "
                "transfer_enable = transfer_enable + ? WHERE id = ?")
        .bindAll(now, days * 24 * 3600, bandwidthGb * kBytesPerGb, userId)
        .run();
    // Belongs in the same transaction as the credit above: one without the other would lose the
    // purchase or allow it again.
    db_.prepare("UPDATE orders SET status = 1, paid_at = ? WHERE tradeno = ?")
        .bindAll(now, tradeNo)
        .run();
    tx.commit();
    return PayOutcome::Paid;
}

std::int64_t AccountStore::userCount() {
    auto lock = db_.lock();
    Statement query = db_.prepare("SELECT COUNT(*) FROM users");
    // COUNT(*) yields one row even for an empty table, so the step needs no check.
    query.step();
    return query.integer(0);
}

} // namespace pelora::service
