#include "services/directory/store/open_store.hpp"

#include "services/directory/core/head_refresher.hpp"
#include "services/directory/store/postgres/postgres_directory_store.hpp"
#include "services/directory/store/postgres/postgres_sequencer.hpp"
#include "services/directory/store/sqlite/sqlite_directory_store.hpp"

namespace hushbox::services {
namespace {

// The only instance on its SQLite file sequences in-process and re-signs the head itself.
class SqliteDirectory final : public DirectoryStore {
public:
    static Result<std::unique_ptr<SqliteDirectory>> open(const std::filesystem::path& file, Ed25519SigningKey key,
                                                         Schedule schedule) {
        auto store = SqliteDirectoryStore::open(file);
        if (!store) return error(store.error());
        auto directory = Directory::open(**store, **store, std::move(key));
        if (!directory) return error(directory.error());
        return std::unique_ptr<SqliteDirectory>(
            new SqliteDirectory(std::move(*store), std::move(*directory), schedule));
    }
    Directory& directory() override { return *directory_; }
    Sequencer& sequencer() override { return sequencer_; }

private:
    SqliteDirectory(std::unique_ptr<SqliteDirectoryStore> store, std::unique_ptr<Directory> directory,
                    Schedule schedule)
        : store_(std::move(store)),
          directory_(std::move(directory)),
          sequencer_(*directory_, *store_, schedule.batch_interval),
          refresher_(*directory_, *store_, schedule.head_refresh) {}
    std::unique_ptr<SqliteDirectoryStore> store_;
    std::unique_ptr<Directory> directory_;
    BatchSequencer sequencer_;
    HeadRefresher refresher_;
};

// One of any number of instances on a shared PostgreSQL log.
class PostgresDirectory final : public DirectoryStore {
public:
    static Result<std::unique_ptr<PostgresDirectory>> open(const std::string& uri, Ed25519SigningKey key,
                                                           Schedule schedule) {
        auto connection = PostgresConnection::connect(uri, kDirectorySchema);
        if (!connection) return error(connection.error());
        if (auto migrated = migrate_directory_schema(**connection); !migrated) return error(migrated.error());
        PostgresDirectoryStore store(**connection);
        auto directory = Directory::open(store, store, std::move(key));
        if (!directory) return error(directory.error());
        return std::unique_ptr<PostgresDirectory>(
            new PostgresDirectory(std::move(*directory), {uri, schedule.batch_interval, schedule.head_refresh}));
    }
    Directory& directory() override { return *directory_; }
    Sequencer& sequencer() override { return sequencer_; }

private:
    PostgresDirectory(std::unique_ptr<Directory> directory, PostgresSequencerSettings settings)
        : directory_(std::move(directory)), sequencer_(*directory_, std::move(settings)) {}
    std::unique_ptr<Directory> directory_;
    PostgresSequencer sequencer_;
};

}  // namespace

Result<std::unique_ptr<DirectoryStore>> open_store(const DatabaseLocation& location, Ed25519SigningKey key,
                                                   Schedule schedule) {
    if (const auto* sqlite = std::get_if<SqliteLocation>(&location)) {
        auto opened = SqliteDirectory::open(sqlite->path, std::move(key), schedule);
        if (!opened) return error(opened.error());
        return std::unique_ptr<DirectoryStore>(std::move(*opened));
    }
    auto opened = PostgresDirectory::open(std::get<PostgresLocation>(location).uri, std::move(key), schedule);
    if (!opened) return error(opened.error());
    return std::unique_ptr<DirectoryStore>(std::move(*opened));
}

}  // namespace hushbox::services
