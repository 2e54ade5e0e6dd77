/*
 * Wraps SQLite's C interface for the store. Database opens a connection and runs or prepares SQL,
 * Statement binds, steps and reads a prepared statement, and Transaction brackets work between
 * BEGIN IMMEDIATE and COMMIT or ROLLBACK. Errors travel as SqlResult values that Failure fills
 * with the connection's message. A bind failure is held in the statement until Step, so a chain of
 * Bind calls needs no checks of its own.
 */
#include "store/sqlite_database.hpp"

namespace store {

Statement& Statement::Bind(int index, std::string_view text) {
    int code = sqlite3_bind_text64(statement_.get(), index, text.data(), text.size(),
                                   SQLITE_TRANSIENT, SQLITE_UTF8);
    // Only the first failure is kept, so Step reports the earliest bad bind even when later binds
    // succeed.
    if (code != SQLITE_OK && bindError_ == SQLITE_OK) bindError_ = code;
    return *this;
}

Statement& Statement::Bind(int index, std::int64_t value) {
    int code = sqlite3_bind_int64(statement_.get(), index, value);
    if (code != SQLITE_OK && bindError_ == SQLITE_OK) bindError_ = code;
    return *this;
}

int Statement::Step() {
    // A held bind error stops the statement from running with a missing value.
    if (bindError_ != SQLITE_OK) return bindError_;
    return sqlite3_step(statement_.get());
}

void Statement::Reset() {
    sqlite3_reset(statement_.get());
    sqlite3_clear_bindings(statement_.get());
    // Clearing the held error too lets the reused statement start clean.
    bindError_ = SQLITE_OK;
}

std::string Statement::Text(int column) const {
    const unsigned char* text = sqlite3_column_text(statement_.get(), column);
    if (text == nullptr) return {};
    // The length comes from sqlite3_column_bytes, read after the text, so zero bytes inside the
    // value are kept.
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column)));
}

std::int64_t Statement::Int(int column) const {
    return sqlite3_column_int64(statement_.get(), column);
}

Database Database::Open(const std::string& path, SqlResult& result) {
    sqlite3* handle = nullptr;
    int code = sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr);
    Database db;
    db.db_.reset(handle);  // a handle comes back even when the open failed, and must be closed
    if (code != SQLITE_OK) {
        result = {code, handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(code)};
        db.Close();
        return db;
    }
    // From here on Exec and Failure carry extended codes; SqlResult::primary strips them back to
    // the primary one.
    sqlite3_extended_result_codes(handle, 1);
    result = {};
    return db;
}

SqlResult Database::Failure(int code) const {
    return {code, db_ ? sqlite3_errmsg(db_.get()) : sqlite3_errstr(code)};
}

SqlResult Database::Exec(const std::string& sql) {
    int code = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr);
    return code == SQLITE_OK ? SqlResult{} : Failure(sqlite3_extended_errcode(db_.get()));
}

Statement Database::Prepare(std::string_view sql, SqlResult& result) {
    sqlite3_stmt* statement = nullptr;
    // The explicit size means the text needs no terminating zero. On failure the handle stays
    // null, so the returned Statement tests false.
    int code = sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()),
                                  SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    result = code == SQLITE_OK ? SqlResult{} : Failure(code);
    return Statement(statement);
}

std::string Database::QueryText(std::string_view sql, SqlResult& result) {
    Statement statement = Prepare(sql, result);
    if (!result.ok()) return {};
    int code = statement.Step();
    if (code == SQLITE_ROW) return statement.Text(0);
    // No row counts as success with empty text, which a caller cannot tell from an empty value.
    result = code == SQLITE_DONE ? SqlResult{} : Failure(code);
    return {};
}

Transaction::Transaction(Database& db) : db_(db) {
    // IMMEDIATE takes the write lock at the start, so a busy database fails here rather than at
    // the first write.
    begun_ = db_.Exec("BEGIN IMMEDIATE");
    open_ = begun_.ok();
}

Transaction::~Transaction() {
    if (open_) db_.Exec("ROLLBACK");
}

SqlResult Transaction::Commit() {
    // A transaction that never began reports the BEGIN failure, as does a second Commit after a
    // successful one.
    if (!open_) return begun_;
    SqlResult result = db_.Exec("COMMIT");
    // A failed COMMIT may leave the transaction open; the destructor rolls it back then.
    open_ = !result.ok() && !sqlite3_get_autocommit(db_.get());
    return result;
}

}  // namespace store
