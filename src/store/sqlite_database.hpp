#pragma once
// Owners of SQLite's connection and statement handles, and the few calls the store makes
// through them. Each object is used by one thread at a time.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace store {

// The outcome of a SQLite call: its (extended) result code and the connection's message.
struct SqlResult {
    int code = SQLITE_OK;
    std::string message;

    bool ok() const { return code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE; }
    // The primary code (SQLITE_FULL, SQLITE_CORRUPT, ...) without the extended detail.
    int primary() const { return code & 0xff; }
};

class Statement {
public:
    Statement() = default;
    explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}

    explicit operator bool() const { return statement_ != nullptr; }

    // Binding to 1-based parameter places; a failed bind is reported by the next Step.
    Statement& Bind(int index, std::string_view text);
    Statement& Bind(int index, std::int64_t value);
    // SQLITE_ROW while rows come, SQLITE_DONE at the end, an error code otherwise.
    int Step();
    // Ready for the next use, with no values bound.
    void Reset();

    std::string Text(int column) const;
    std::int64_t Int(int column) const;

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
    };
    std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
    int bindError_ = SQLITE_OK;
};

class Database {
public:
    Database() = default;
    // Opens an existing file for reading and writing; never creates one.
    static Database Open(const std::string& path, SqlResult& result);

    explicit operator bool() const { return db_ != nullptr; }
    sqlite3* get() const { return db_.get(); }
    void Close() { db_.reset(); }

    // Runs statements that take no values; rows they return are dropped.
    SqlResult Exec(const std::string& sql);
    Statement Prepare(std::string_view sql, SqlResult& result);
    // The result of the connection's last call that failed with `code`.
    SqlResult Failure(int code) const;
    // The first column of the first row of a query, as text ("" when there is no row).
    std::string QueryText(std::string_view sql, SqlResult& result);

private:
    struct Closer {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    std::unique_ptr<sqlite3, Closer> db_;
};

// BEGIN IMMEDIATE on construction; rolled back by the destructor unless committed.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    const SqlResult& begun() const { return begun_; }
    SqlResult Commit();

private:
    Database& db_;
    SqlResult begun_;
    bool open_ = false;
};

}  // namespace store
