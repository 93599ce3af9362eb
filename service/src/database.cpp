/*
 * Wraps the SQLite C API so that handles are released by destructors and errors arrive as
 * DatabaseError. A Statement is prepared, bound, stepped and then read column by column; a
 * Transaction brackets several of them. Nothing here takes the mutex itself, so callers hold
 * Database::lock() throughout.
 */
#include "database.h"

#include <sqlite3.h>

namespace pelora::service {

namespace {

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    throw DatabaseError(what + ": " + sqlite3_errmsg(db));
}

} // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
        SQLITE_OK)
        fail(db_, "cannot prepare \"" + std::string(sql) + "\"");
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK)
        fail(db_, "cannot bind parameter " + std::to_string(index));
    return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so the view may die before step().
    if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
        fail(db_, "cannot bind parameter " + std::to_string(index));
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(db_, "statement failed");
}

void Statement::run() {
    while (step()) {
    }
}

std::int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

std::string Statement::text(int column) const {
    const auto* data = sqlite3_column_text(stmt_, column);
    // SQL NULL comes back as an empty string, so callers cannot tell the two apart.
    if (data == nullptr)
        return {};
    return std::string(reinterpret_cast<const char*>(data),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

Database::Database(const std::filesystem::path& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) {
        // A failed open usually still yields a handle. It holds the error text, so the message is
        // built before closing it.
        std::string message = "cannot open database " + file.string() + ": " +
                              (db_ ? sqlite3_errmsg(db_) : "out of memory");
        sqlite3_close(db_);
        throw DatabaseError(message);
    }
    sqlite3_busy_timeout(db_, 5000);
    // SQLite enforces foreign keys per connection, so this is set at every open.
    execScript("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;");
}

Database::~Database() {
    sqlite3_close(db_);
}

void Database::execScript(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw DatabaseError("database script failed: " + message);
    }
}

Transaction::Transaction(Database& db) : db_(db) {
    // IMMEDIATE takes the write lock now, so a competing writer is met here and not halfway
    // through the work.
    db_.execScript("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    if (!done_) {
        try {
            db_.execScript("ROLLBACK");
        } catch (const DatabaseError&) {
            // Nothing else can be done from a destructor; SQLite rolls back on close.
        }
    }
}

void Transaction::commit() {
    db_.execScript("COMMIT");
    // Set only after COMMIT succeeds; if it throws, the destructor still rolls back.
    done_ = true;
}

} // namespace pelora::service
