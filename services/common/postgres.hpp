#pragma once
// A thin libpq layer: connections to one database URI, statements whose parameters travel
// apart from the SQL, and a small pool shared by a service's threads. The server commits
// durably (synchronous_commit stays on), so a committed transaction is acknowledged only
// once it is on the server's disk.
#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace hushbox::services {

// Raw bytes sent as a bytea parameter.
struct PostgresBytes {
    std::string_view bytes;
};
// A statement parameter: SQL NULL, a number, text, or bytes.
using PostgresParam = std::variant<std::nullptr_t, std::int64_t, std::string_view, PostgresBytes>;

// The rows a statement returned, in binary form. Columns are read by their SQL type:
// integer() for smallint/integer/bigint, text() for text, bytes() for bytea, flag() for boolean.
class PostgresRows {
public:
    int size() const { return PQntuples(result_.get()); }
    bool is_null(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
    std::int64_t integer(int row, int column) const;
    std::string text(int row, int column) const;
    std::string bytes(int row, int column) const { return text(row, column); }
    bool flag(int row, int column) const;
    // Rows changed by an INSERT, UPDATE or DELETE.
    std::uint64_t affected() const;

private:
    friend class PostgresConnection;
    explicit PostgresRows(PGresult* result) : result_(result, PQclear) {}
    std::shared_ptr<PGresult> result_;
};

// Error texts start with "database unavailable: " when the server cannot be reached (the
// connection is then broken until reconnect() succeeds), "database statement failed: " otherwise.
class PostgresConnection {
public:
    // The URI as libpq takes it ("postgresql://..."); a password belongs in a passfile, not here.
    // Unqualified names resolve in `schema` (a name of ours, never outside input), also after
    // a reconnect.
    static Result<std::unique_ptr<PostgresConnection>> connect(const std::string& uri, const std::string& schema);
    ~PostgresConnection();
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    Result<PostgresRows> run(std::string_view sql, std::initializer_list<PostgresParam> params = {});
    Result<PostgresRows> run(std::string_view sql, const std::vector<PostgresParam>& params);
    // Statements separated by semicolons, without parameters (schemas and migrations).
    Result<void> run_script(const std::string& sql);

    bool broken() const { return PQstatus(connection_) != CONNECTION_OK; }
    // True when the server has ended this idle session (a restart, an administrator), found
    // without waiting; a pooled connection is then made again before it is handed out.
    bool ended_by_server();
    Result<void> reconnect();
    // Waits until a notification arrives on a channel this connection listens to, or the time is up;
    // true when one (or more) arrived. Every notification waiting is consumed.
    Result<bool> wait_for_notification(std::chrono::milliseconds timeout);

private:
    PostgresConnection(PGconn* connection, std::string schema) : connection_(connection), schema_(std::move(schema)) {}
    Error failure(std::string_view what) const;
    Result<void> enter_schema();
    PGconn* connection_;
    const std::string schema_;
};

// Rolls back unless commit() succeeded.
class PostgresTransaction {
public:
    explicit PostgresTransaction(PostgresConnection& connection) : connection_(connection) {}
    ~PostgresTransaction();
    PostgresTransaction(const PostgresTransaction&) = delete;
    PostgresTransaction& operator=(const PostgresTransaction&) = delete;
    // "BEGIN" or e.g. "BEGIN ISOLATION LEVEL SERIALIZABLE".
    Result<void> begin(std::string_view statement = "BEGIN");
    Result<void> commit();

private:
    PostgresConnection& connection_;
    bool open_ = false;
};

class PostgresPool;

// A pooled connection for one caller until it goes out of scope.
class PostgresLease {
public:
    PostgresLease(PostgresLease&& other) noexcept : pool_(other.pool_), connection_(std::move(other.connection_)) {}
    PostgresLease& operator=(PostgresLease&&) = delete;
    ~PostgresLease();
    PostgresConnection& operator*() { return *connection_; }
    PostgresConnection* operator->() { return connection_.get(); }

private:
    friend class PostgresPool;
    PostgresLease(PostgresPool& pool, std::unique_ptr<PostgresConnection> connection)
        : pool_(pool), connection_(std::move(connection)) {}
    PostgresPool& pool_;
    std::unique_ptr<PostgresConnection> connection_;
};

// Up to `size` connections, opened when first needed; a broken one is connected again when
// it is next leased, so a service resumes by itself once the database is back.
class PostgresPool {
public:
    PostgresPool(std::string uri, std::string schema, std::size_t size)
        : uri_(std::move(uri)), schema_(std::move(schema)), size_(size) {}
    // Waits while every connection is leased; fails when no connection can be made now.
    Result<PostgresLease> lease();

private:
    friend class PostgresLease;
    void give_back(std::unique_ptr<PostgresConnection> connection);

    const std::string uri_;
    const std::string schema_;
    const std::size_t size_;
    std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<PostgresConnection>> idle_;
    std::size_t opened_ = 0;
};

}  // namespace hushbox::services
