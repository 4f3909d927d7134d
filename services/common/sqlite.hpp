#pragma once
// A thin SQLite layer: one connection in WAL mode with full sync, so a committed
// transaction is on disk before the caller acknowledges anything.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace hushbox::services {

class SqliteStatement;

// The folder a database file lives in, made (or checked) as its user's alone: 0700, not a link
// someone else left, not another user's.
Result<void> prepare_data_folder(const std::filesystem::path& folder);

class SqliteDatabase {
public:
    static Result<std::unique_ptr<SqliteDatabase>> open(const std::string& path);
    // An existing file for reading only: nothing is created (a missing file is an error) and
    // nothing is written to it.
    static Result<std::unique_ptr<SqliteDatabase>> open_read_only(const std::string& path);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    Result<void> execute(const std::string& sql);
    Result<SqliteStatement> prepare(const std::string& sql);
    sqlite3* handle() { return db_; }

private:
    explicit SqliteDatabase(sqlite3* db) : db_(db) {}
    sqlite3* db_;
};

class SqliteStatement {
public:
    SqliteStatement(SqliteStatement&& other) noexcept : statement_(other.statement_), db_(other.db_) {
        other.statement_ = nullptr;
    }
    SqliteStatement& operator=(SqliteStatement&&) = delete;
    ~SqliteStatement();

    SqliteStatement& bind(int index, std::int64_t value);
    SqliteStatement& bind(int index, std::string_view text);
    SqliteStatement& bind_blob(int index, std::string_view bytes);

    // True while a row is available, false when done; an error otherwise.
    Result<bool> step();
    Result<void> run();  // step to the end, expecting no rows
    void reset();

    std::int64_t integer(int column) const;
    std::string text(int column) const;
    std::string blob(int column) const;

private:
    friend class SqliteDatabase;
    SqliteStatement(sqlite3_stmt* statement, sqlite3* db) : statement_(statement), db_(db) {}
    sqlite3_stmt* statement_;
    sqlite3* db_;
};

// Rolls back unless commit() succeeded.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteDatabase& db) : db_(db) {}
    ~SqliteTransaction();
    Result<void> begin();
    Result<void> commit();

private:
    SqliteDatabase& db_;
    bool open_ = false;
};

}  // namespace hushbox::services
