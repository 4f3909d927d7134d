/*
 * Opens the directory on the database that a location names and returns one object that owns the
 * directory and whatever sequences its batches and refreshes its head. Both backends work in the
 * same order: reach the database, load the Directory from it, then construct the sequencer on that
 * Directory. A failure at any step is returned as an error before a backend object exists. Callers
 * get only the DirectoryBackend interface and need not know which database is behind it.
 */
#include "services/directory/directory_backend.hpp"

#include "services/directory/directory_store.hpp"
#include "services/directory/head_refresher.hpp"
#include "services/directory/pg_directory_store.hpp"
#include "services/directory/shared_sequencer.hpp"

namespace hushbox::services {
namespace {

// The only instance on its SQLite file sequences in-process and re-signs the head itself.
class SqliteBackend final : public DirectoryBackend {
public:
    static Result<std::unique_ptr<SqliteBackend>> open(const std::filesystem::path& file, Ed25519SigningKey key,
                                                       Schedule schedule) {
        auto store = SqliteDirectoryStore::open(file);
        if (!store) return error(store.error());
        auto directory = Directory::open(**store, **store, std::move(key));
        if (!directory) return error(directory.error());
        // The constructor is private, so std::make_unique could not call it. By this point nothing
        // is left that reports an error as a Result.
        return std::unique_ptr<SqliteBackend>(new SqliteBackend(std::move(*store), std::move(*directory), schedule));
    }
    Directory& directory() override { return *directory_; }
    Sequencer& sequencer() override { return sequencer_; }

private:
    SqliteBackend(std::unique_ptr<SqliteDirectoryStore> store, std::unique_ptr<Directory> directory, Schedule schedule)
        : store_(std::move(store)),
          directory_(std::move(directory)),
          sequencer_(*directory_, *store_, schedule.batch_interval),
          refresher_(*directory_, *store_, schedule.head_refresh) {}
    // The order of these members matters. They are constructed from top to bottom and destroyed in
    // reverse, so the refresher and the sequencer are gone before the directory and the store they
    // were given.
    std::unique_ptr<SqliteDirectoryStore> store_;
    std::unique_ptr<Directory> directory_;
    BatchSequencer sequencer_;
    HeadRefresher refresher_;
};

// One of any number of instances on a shared PostgreSQL log.
class PostgresBackend final : public DirectoryBackend {
public:
    static Result<std::unique_ptr<PostgresBackend>> open(const std::string& uri, Ed25519SigningKey key,
                                                         Schedule schedule) {
        auto connection = PgConnection::connect(uri, kDirectorySchema);
        if (!connection) return error(connection.error());
        // The schema has to be current before Directory::open reads the log through the store.
        if (auto migrated = migrate_directory_schema(**connection); !migrated) return error(migrated.error());
        // This store and the connection end when open returns, so they serve the initial load
        // only. The sequencer is given the URI instead of this connection.
        PgLogStore store(**connection);
        auto directory = Directory::open(store, store, std::move(key));
        if (!directory) return error(directory.error());
        return std::unique_ptr<PostgresBackend>(new PostgresBackend(
            std::move(*directory), {uri, schedule.batch_interval, schedule.head_refresh}));
    }
    Directory& directory() override { return *directory_; }
    Sequencer& sequencer() override { return sequencer_; }

private:
    PostgresBackend(std::unique_ptr<Directory> directory, SharedSequencerSettings settings)
        : directory_(std::move(directory)), sequencer_(*directory_, std::move(settings)) {}
    // Declared before the sequencer, which is constructed with a reference to it and must be
    // destroyed first.
    std::unique_ptr<Directory> directory_;
    SharedSequencer sequencer_;
};

}  // namespace

Result<std::unique_ptr<DirectoryBackend>> open_directory_backend(const DatabaseLocation& location,
                                                                 Ed25519SigningKey key, Schedule schedule) {
    // get_if yields null when the location holds another alternative, and the code below then
    // takes it to be PostgreSQL. The key is moved in just one of the two paths.
    if (const auto* sqlite = std::get_if<SqliteLocation>(&location)) {
        auto opened = SqliteBackend::open(sqlite->path, std::move(key), schedule);
        if (!opened) return error(opened.error());
        return std::unique_ptr<DirectoryBackend>(std::move(*opened));
    }
    auto opened = PostgresBackend::open(std::get<PostgresLocation>(location).uri, std::move(key), schedule);
    if (!opened) return error(opened.error());
    return std::unique_ptr<DirectoryBackend>(std::move(*opened));
}

}  // namespace hushbox::services
