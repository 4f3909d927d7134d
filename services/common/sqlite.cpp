#include "services/common/sqlite.hpp"

#include <cerrno>
#include <cstring>

#include "base/private_files.hpp"

namespace hushbox::services {
namespace {

Result<sqlite3*> open_handle(const std::string& path, int flags) {
    sqlite3* db = nullptr;
    int status = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (status != SQLITE_OK) {
        // SQLite may leave a handle even when opening fails, and its message lives in that handle:
        // copy the text, then close. The handle is null if there was no memory for it.
        std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(status);
        sqlite3_close(db);
        return error("database open failed: " + text);
    }
    // Waits up to 5000 ms for another connection's lock before a statement fails as busy.
    sqlite3_busy_timeout(db, 5000);
    return db;
}

// The database file and its companions are readable by the services' user only, whatever the umask.
Result<void> prepare_data_file(const std::filesystem::path& file, files::IfMissing if_missing) {
    auto made = files::make_private_file(file, if_missing);
    if (made) return {};
    const files::PrivatePathError& failure = made.error();
    std::string problem = failure.reason;
    if (failure.fault == files::PrivatePathFault::another_users) problem = "belongs to another user";
    if (failure.fault == files::PrivatePathFault::not_a_file) {
        std::error_code ignored;
        problem = std::filesystem::is_directory(file, ignored) ? std::strerror(EISDIR) : "is not a regular file";
    }
    return error("data file unusable: " + file.string() + ": " + problem);
}

}  // namespace

Result<void> prepare_data_folder(const std::filesystem::path& folder) {
    auto made = files::make_private_folder(folder);
    if (made) return {};
    const files::PrivatePathError& failure = made.error();
    const std::string path = folder.string();
    switch (failure.fault) {
        case files::PrivatePathFault::parents_not_made: return error("data folder unusable: " + failure.reason);
        case files::PrivatePathFault::not_a_folder:
        case files::PrivatePathFault::not_a_file: return error("data folder unusable: " + path + " is not a folder");
        case files::PrivatePathFault::another_users: return error("data folder unusable: " + path + " belongs to another user");
        case files::PrivatePathFault::not_made:
        case files::PrivatePathFault::unreadable:
        case files::PrivatePathFault::not_tightened: break;
    }
    return error("data folder unusable: " + path + ": " + failure.reason);
}

Result<std::unique_ptr<SqliteDatabase>> SqliteDatabase::open(const std::string& path) {
    // SQLite gives its -wal and -shm files the database file's mode, so a private database file
    // keeps them private too; ones left from an earlier run are checked like it.
    if (auto file = prepare_data_file(path, files::IfMissing::create); !file) return error(file.error());
    for (const char* companion : {"-wal", "-shm"}) {
        if (auto file = prepare_data_file(path + companion, files::IfMissing::leave_missing); !file) return error(file.error());
    }
    auto db = open_handle(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!db) return error(db.error());
    std::unique_ptr<SqliteDatabase> database(new SqliteDatabase(*db));
    // synchronous and foreign_keys hold for this connection only, so they are set at each open.
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON"}) {
        if (auto done = database->execute(pragma); !done) return error(done.error());
    }
    return database;
}

Result<std::unique_ptr<SqliteDatabase>> SqliteDatabase::open_read_only(const std::string& path) {
    auto db = open_handle(path, SQLITE_OPEN_READONLY);
    if (!db) return error(db.error());
    return std::unique_ptr<SqliteDatabase>(new SqliteDatabase(*db));
}

// With statements still unfinalized, sqlite3_close_v2 defers freeing the connection until the last
// one goes.
SqliteDatabase::~SqliteDatabase() { sqlite3_close_v2(db_); }

Result<void> SqliteDatabase::execute(const std::string& sql) {
    char* message = nullptr;
    // Runs each statement in `sql` in turn up to the first failure; result rows are dropped.
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        return error("database statement failed: " + text);
    }
    return {};
}

Result<SqliteStatement> SqliteDatabase::prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        return error(std::string("database prepare failed: ") + sqlite3_errmsg(db_));
    }
    return SqliteStatement(statement, db_);
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
    sqlite3_bind_int64(statement_, index, value);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go before step().
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

SqliteStatement& SqliteStatement::bind_blob(int index, std::string_view bytes) {
    sqlite3_bind_blob(statement_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
}

Result<bool> SqliteStatement::step() {
    int status = sqlite3_step(statement_);
    if (status == SQLITE_ROW) return true;
    if (status == SQLITE_DONE) return false;
    return error(std::string("database step failed: ") + sqlite3_errmsg(db_));
}

Result<void> SqliteStatement::run() {
    auto row = step();
    if (!row) return error(row.error());
    return {};
}

void SqliteStatement::reset() {
    // sqlite3_reset keeps the bound values; clearing them makes a parameter left unbound NULL
    // rather than the previous run's value.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

std::int64_t SqliteStatement::integer(int column) const { return sqlite3_column_int64(statement_, column); }

std::string SqliteStatement::text(int column) const {
    const auto* text = sqlite3_column_text(statement_, column);
    // The length is asked for after the text, since fetching the text may convert the value;
    // passing it keeps embedded zero bytes. SQL NULL reads as empty.
    return text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(statement_, column)) : std::string();
}

std::string SqliteStatement::blob(int column) const {
    const void* bytes = sqlite3_column_blob(statement_, column);
    // A zero-length blob also comes as a null pointer, so it and NULL both read as empty.
    return bytes ? std::string(static_cast<const char*>(bytes), sqlite3_column_bytes(statement_, column)) : std::string();
}

SqliteTransaction::~SqliteTransaction() {
    if (open_) db_.execute("ROLLBACK");
}

Result<void> SqliteTransaction::begin() {
    // IMMEDIATE takes the write lock now, so contention shows here and not at a later write. After
    // a failed begin open_ is false and the destructor leaves any outer transaction alone.
    auto done = db_.execute("BEGIN IMMEDIATE");
    open_ = done.ok();
    return done;
}

Result<void> SqliteTransaction::commit() {
    auto done = db_.execute("COMMIT");
    // A failed COMMIT leaves open_ set, so the destructor still rolls back.
    if (done) open_ = false;
    return done;
}

}  // namespace hushbox::services
