/*
 * Carries SQL to the server through libpq and lends connections to threads. A statement's
 * parameters are encoded by run(), which asks for binary results and hands them to PostgresRows,
 * whose readers decode by length and type. Errors carry one of two prefixes, so callers can tell a
 * lost server from a refused statement. The pool reserves a slot under its mutex but connects and
 * reconnects outside it, and a lease brings its connection back when it is destroyed.
 */
#include "services/common/postgres.hpp"

#include <poll.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hushbox::services {

namespace {

// Type numbers from PostgreSQL's catalogue (pg_type.oid).
constexpr Oid bool_oid = 16, bytea_oid = 17, int8_oid = 20, int2_oid = 21, int4_oid = 23;

std::int64_t big_endian(const char* bytes, int length) {
    // Starting from all ones keeps a negative number negative at any width: the two bytes ff fe
    // shift in below the ones and give -2, while 00 05 starts from zero and gives 5. Length 0, as
    // for SQL NULL, gives 0.
    std::uint64_t value = (length > 0 && (bytes[0] & 0x80)) ? ~std::uint64_t{0} : 0;  // sign-extended
    for (int i = 0; i < length; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return static_cast<std::int64_t>(value);
}

// Errors that libpq makes itself may carry no SQLSTATE; a null one answers false here, and run()
// then relies on broken().
bool unreachable_state(const char* sqlstate) {
    // Class 08 is a connection exception; 57P01-57P03 are the server shutting down or starting up.
    return sqlstate && (std::strncmp(sqlstate, "08", 2) == 0 || std::strncmp(sqlstate, "57P0", 4) == 0);
}

// libpq ends its messages with a line break.
std::string without_trailing_space(std::string message) {
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return message;
}

}  // namespace

// SQL NULL reads as 0, so a caller that must tell them apart asks is_null() first.
std::int64_t PostgresRows::integer(int row, int column) const {
    const Oid type = PQftype(result_.get(), column);
    if (type != int8_oid && type != int4_oid && type != int2_oid) {
        // A query reading a numeric or text column as a number is a fault in our SQL.
        std::fprintf(stderr, "column %d of type %u read as an integer\n", column, type);
        std::abort();
    }
    return big_endian(PQgetvalue(result_.get(), row, column), PQgetlength(result_.get(), row, column));
}

std::string PostgresRows::text(int row, int column) const {
    // The explicit length keeps zero bytes inside the value, which bytes() relies on for bytea.
    // SQL NULL becomes an empty string.
    return std::string(PQgetvalue(result_.get(), row, column), PQgetlength(result_.get(), row, column));
}

bool PostgresRows::flag(int row, int column) const {
    // For SQL NULL libpq returns an empty string, whose first character is zero, so NULL reads as
    // false; so does a column that is not boolean.
    return PQftype(result_.get(), column) == bool_oid && PQgetvalue(result_.get(), row, column)[0] != 0;
}

std::uint64_t PostgresRows::affected() const {
    const char* count = PQcmdTuples(result_.get());
    // libpq gives the count as decimal text, empty for commands that have none.
    return count && *count ? std::strtoull(count, nullptr, 10) : 0;
}

Result<std::unique_ptr<PostgresConnection>> PostgresConnection::connect(const std::string& uri,
                                                                        const std::string& schema) {
    // A default bound on connecting, so a database host that does not answer cannot hang a
    // request; a connect_timeout in the URI takes precedence.
    const std::array<const char*, 3> keywords = {"connect_timeout", "dbname", nullptr};
    const std::array<const char*, 3> values = {"5", uri.c_str(), nullptr};
    // The final 1 makes libpq expand the URI given as dbname. Later settings override earlier
    // ones, which is why connect_timeout must stand before dbname.
    PGconn* connection = PQconnectdbParams(keywords.data(), values.data(), 1);
    if (!connection) return error("database unavailable: out of memory");
    // Wrapped before the first check, so that each early return below still closes the connection
    // through the destructor.
    std::unique_ptr<PostgresConnection> wrapped(new PostgresConnection(connection, schema));
    if (wrapped->broken()) return wrapped->failure("database unavailable: ");
    // Quiet the server's notices (e.g. "relation already exists, skipping") on our standard error.
    PQsetNoticeProcessor(connection, [](void*, const char*) {}, nullptr);
    if (auto entered = wrapped->enter_schema(); !entered) return error(entered.error());
    return wrapped;
}

PostgresConnection::~PostgresConnection() { PQfinish(connection_); }

Error PostgresConnection::failure(std::string_view what) const {
    return error(std::string(what) + without_trailing_space(PQerrorMessage(connection_)));
}

Result<PostgresRows> PostgresConnection::run(std::string_view sql, std::initializer_list<PostgresParam> params) {
    return run(sql, std::vector<PostgresParam>(params));
}

Result<PostgresRows> PostgresConnection::run(std::string_view sql, const std::vector<PostgresParam>& params) {
    const std::size_t count = params.size();
    // Sized once and never grown: values[] points into these strings, and moving them would leave
    // the pointers dangling.
    std::vector<std::string> storage(count);
    // A null parameter matches no branch below, so its pointer stays null, which libpq sends as
    // SQL NULL. Type 0, kept for NULL and text, lets the server infer the type.
    std::vector<const char*> values(count, nullptr);
    std::vector<int> lengths(count, 0), formats(count, 0);
    std::vector<Oid> types(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const PostgresParam& param = params[i];
        if (const auto* number = std::get_if<std::int64_t>(&param)) {
            storage[i].resize(8);
            // Binary bigint is sent highest byte first: 258 becomes six zero bytes, then 01 02.
            for (int b = 0; b < 8; ++b) storage[i][b] = static_cast<char>(std::uint64_t(*number) >> (56 - 8 * b));
            values[i] = storage[i].data();
            lengths[i] = 8;
            formats[i] = 1;
            types[i] = int8_oid;
        } else if (const auto* text = std::get_if<std::string_view>(&param)) {
            storage[i] = *text;  // text format needs the terminating zero
            values[i] = storage[i].c_str();
        } else if (const auto* bytes = std::get_if<PostgresBytes>(&param)) {
            // A null pointer would mean SQL NULL, so an empty view without data points at an empty
            // string and is sent as zero bytes.
            values[i] = bytes->bytes.data() ? bytes->bytes.data() : "";
            lengths[i] = static_cast<int>(bytes->bytes.size());
            formats[i] = 1;
            types[i] = bytea_oid;
        }
    }
    // The view need not end in a zero byte, which libpq requires of the statement.
    const std::string statement(sql);
    // The last argument asks for binary results; without it integer() and flag() would decode
    // digits and letters as raw bytes.
    PGresult* result = PQexecParams(connection_, statement.c_str(), static_cast<int>(count), types.data(),
                                    values.data(), lengths.data(), formats.data(), 1);
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    // PostgresRows takes over the result and clears it with its last copy; the failure path below
    // clears it by hand.
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return PostgresRows(result);
    const char* sqlstate = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const bool unreachable = broken() || unreachable_state(sqlstate);
    // Copied before PQclear, which frees the text; sqlstate points into the same result and is not
    // used after it either.
    std::string message = without_trailing_space(result ? PQresultErrorMessage(result) : PQerrorMessage(connection_));
    PQclear(result);
    return error((unreachable ? "database unavailable: " : "database statement failed: ") + message);
}

Result<void> PostgresConnection::run_script(const std::string& sql) {
    PGresult* result = PQexec(connection_, sql.c_str());
    // PQexec stops at the first failing statement and returns only the last result. A script must
    // therefore end in a command that returns no rows, since PGRES_TUPLES_OK counts as failure
    // here.
    const bool done = result && PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    if (done) return {};
    return failure(broken() ? "database unavailable: " : "database statement failed: ");
}

bool PostgresConnection::ended_by_server() {
    // Notifications are kept for wait_for_notification; the server's farewell message comes
    // before the end of the stream, so reading goes on while there is more.
    for (;;) {
        pollfd watched{.fd = PQsocket(connection_), .events = POLLIN, .revents = 0};
        if (watched.fd < 0) return true;
        // The zero timeout makes this a glance at the socket. Nothing to read means no sign of an
        // end; an error from poll is treated the same way.
        if (::poll(&watched, 1, 0) <= 0) return false;
        if (PQconsumeInput(connection_) == 0 || broken()) return true;
    }
}

Result<void> PostgresConnection::reconnect() {
    // PQreset opens a new session with the old parameters. Session settings are lost, so the
    // search path is set again below, and a listening caller must repeat its LISTEN.
    PQreset(connection_);
    if (broken()) return failure("database unavailable: ");
    return enter_schema();
}

Result<void> PostgresConnection::enter_schema() {
    // An empty name leaves the server's default search path in place.
    if (schema_.empty()) return {};
    // The schema may not exist yet (the first start creates it); the search path names it anyway.
    return run_script("SET search_path TO \"" + schema_ + "\"");
}

Result<bool> PostgresConnection::wait_for_notification(std::chrono::milliseconds timeout) {
    const auto consume = [this]() -> bool {
        bool any = false;
        while (PGnotify* note = PQnotifies(connection_)) {
            // Each notification is allocated by libpq and belongs to the caller.
            PQfreemem(note);
            any = true;
        }
        return any;
    };
    // Notifications may already have been read into libpq's queue during earlier statements.
    // Polling first could sleep through the whole timeout with one waiting.
    if (PQconsumeInput(connection_) == 0) return failure("database unavailable: ");
    if (consume()) return true;
    pollfd watched{.fd = PQsocket(connection_), .events = POLLIN, .revents = 0};
    if (watched.fd < 0) return failure("database unavailable: ");
    if (::poll(&watched, 1, static_cast<int>(timeout.count())) <= 0) return false;
    if (PQconsumeInput(connection_) == 0) return failure("database unavailable: ");
    // The socket can become readable for something other than a notification, so false may come
    // before the time is up.
    return consume();
}

PostgresTransaction::~PostgresTransaction() {
    // A destructor cannot report a failure, so the outcome is dropped.
    if (open_) connection_.run("ROLLBACK");
}

Result<void> PostgresTransaction::begin(std::string_view statement) {
    auto done = connection_.run(statement);
    if (!done) return error(done.error());
    // Set only after the server accepted the statement, so a failed begin() leaves nothing to roll
    // back.
    open_ = true;
    return {};
}

Result<void> PostgresTransaction::commit() {
    auto done = connection_.run("COMMIT");
    // After a failed COMMIT the transaction is over either way; only its outcome is unknown.
    open_ = false;
    if (!done) return error(done.error());
    return {};
}

PostgresLease::~PostgresLease() {
    // A moved-from lease holds null and must not call give_back(), which would take null as a lost
    // slot and lower opened_. The pool must outlive its leases.
    if (connection_) pool_.give_back(std::move(connection_));
}

Result<PostgresLease> PostgresPool::lease() {
    std::unique_ptr<PostgresConnection> connection;
    {
        std::unique_lock guard(mutex_);
        returned_.wait(guard, [this] { return !idle_.empty() || opened_ < size_; });
        if (!idle_.empty()) {
            connection = std::move(idle_.back());
            idle_.pop_back();
        } else {
            // The slot is counted before connecting, so other threads cannot exceed size_ while
            // the mutex is free.
            ++opened_;
        }
    }
    if (!connection) {
        auto made = PostgresConnection::connect(uri_, schema_);
        if (made) return PostgresLease(*this, std::move(*made));
        // Frees the reserved slot and wakes a waiter; otherwise each failed attempt would shrink
        // the pool for good.
        give_back(nullptr);
        return error(made.error());
    }
    // No lock is needed here: the connection has left idle_ and belongs to this thread alone.
    if (connection->broken() || connection->ended_by_server()) {
        if (auto again = connection->reconnect(); !again) {
            give_back(nullptr);
            return error(again.error());
        }
    }
    return PostgresLease(*this, std::move(connection));
}

void PostgresPool::give_back(std::unique_ptr<PostgresConnection> connection) {
    {
        std::lock_guard guard(mutex_);
        if (connection) {
            idle_.push_back(std::move(connection));
        } else {
            --opened_;  // a slot whose connection could not be made or kept
        }
    }
    // One return makes room for one caller, so waking one is enough.
    returned_.notify_one();
}

}  // namespace hushbox::services
