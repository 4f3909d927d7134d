/*
 * Turns a database location into a running directory store, SQLite or PostgreSQL by what the
 * location holds. Both variants open in the same order: storage, then the directory loaded from
 * it, then the witness requirement, and last the object whose members do the sequencing, so a
 * failure at an earlier step returns its error before a sequencer exists. The SQLite variant
 * shares one store object among directory, sequencer, refresher and cosignatures. The PostgreSQL
 * variant uses its first connection only while opening; its later parts get the URI and connect by
 * themselves.
 */
#include "services/directory/store/open_store.hpp"

#include "services/directory/core/head_refresher.hpp"
#include "services/directory/store/postgres/postgres_day_key_store.hpp"
#include "services/directory/store/postgres/postgres_directory_store.hpp"
#include "services/directory/store/postgres/postgres_sequencer.hpp"
#include "services/directory/store/sqlite/sqlite_day_key_store.hpp"
#include "services/directory/store/sqlite/sqlite_directory_store.hpp"

namespace hushbox::services {
namespace {

// The only instance on its SQLite file sequences in-process and re-signs the head itself.
class SqliteDirectory final : public DirectoryStore {
public:
    static Result<std::unique_ptr<SqliteDirectory>> open(const std::filesystem::path& file, Ed25519SigningKey key,
                                                         Schedule schedule, std::optional<WitnessPolicy> witnesses) {
        auto store = SqliteDirectoryStore::open(file);
        if (!store) return error(store.error());
        auto directory = Directory::open(**store, **store, std::move(key));
        if (!directory) return error(directory.error());
        // The policy is set before the constructor below creates the sequencer, so no batch is
        // sequenced without it.
        if (witnesses) {
            if (auto required = (*directory)->require_witnesses(std::move(*witnesses), **store); !required) {
                return error(required.error());
            }
        }
        auto day_keys = SqliteDayKeyStore::open(file);
        if (!day_keys) return error(day_keys.error());
        // The constructor is private, so make_unique cannot reach it. Moving the unique_ptrs
        // leaves the objects they own at the same addresses, so a reference to the store taken
        // while opening still holds.
        return std::unique_ptr<SqliteDirectory>(
            new SqliteDirectory(std::move(*store), std::move(*day_keys), std::move(*directory), schedule));
    }
    Directory& directory() override { return *directory_; }
    Sequencer& sequencer() override { return sequencer_; }
    CosignatureStore& cosignatures() override { return *store_; }
    DayKeyStore& day_keys() override { return *day_keys_; }
    bool sequencing() const override { return true; }

private:
    SqliteDirectory(std::unique_ptr<SqliteDirectoryStore> store, std::unique_ptr<SqliteDayKeyStore> day_keys,
                    std::unique_ptr<Directory> directory, Schedule schedule)
        : store_(std::move(store)),
          day_keys_(std::move(day_keys)),
          directory_(std::move(directory)),
          sequencer_(*directory_, *store_, schedule.batch_interval),
          refresher_(*directory_, *store_, schedule.head_refresh) {}
    // Declaration order matters: the sequencer and refresher are built from references to the
    // directory and store, so they come after them, and being destroyed in reverse order they are
    // gone before what they refer to.
    std::unique_ptr<SqliteDirectoryStore> store_;
    std::unique_ptr<SqliteDayKeyStore> day_keys_;
    std::unique_ptr<Directory> directory_;
    BatchSequencer sequencer_;
    HeadRefresher refresher_;
};

// One of any number of instances on a shared PostgreSQL log.
class PostgresDirectory final : public DirectoryStore {
public:
    static Result<std::unique_ptr<PostgresDirectory>> open(const std::string& uri, Ed25519SigningKey key,
                                                           Schedule schedule, std::optional<WitnessPolicy> witnesses) {
        auto connection = PostgresConnection::connect(uri, kDirectorySchema);
        if (!connection) return error(connection.error());
        // Migration comes before the first load, whose SELECT names columns such as signature and
        // day_keys that only later schema steps add.
        if (auto migrated = migrate_directory_schema(**connection); !migrated) return error(migrated.error());
        // This store and its connection are locals that end with this function, so nothing that
        // outlives the opening may keep a reference to them.
        PostgresDirectoryStore store(**connection);
        auto directory = Directory::open(store, store, std::move(key));
        if (!directory) return error(directory.error());
        if (witnesses) {
            if (auto required = (*directory)->require_witnesses(std::move(*witnesses), store); !required) {
                return error(required.error());
            }
        }
        return std::unique_ptr<PostgresDirectory>(
            new PostgresDirectory(std::move(*directory), {uri, schedule.batch_interval, schedule.head_refresh}));
    }
    Directory& directory() override { return *directory_; }
    Sequencer& sequencer() override { return sequencer_; }
    CosignatureStore& cosignatures() override { return cosignatures_; }
    DayKeyStore& day_keys() override { return day_keys_; }
    bool sequencing() const override { return sequencer_.sequencing(); }

private:
    // Each call on a connection of its own pool, made again after the database was away.
    class PooledCosignatures final : public CosignatureStore {
    public:
        explicit PooledCosignatures(const std::string& uri) : pool_(uri, kDirectorySchema, 1) {}
        Result<std::vector<CosignedHead>> cosigned_heads(std::uint64_t from_size, std::size_t limit) override {
            auto lease = pool_.lease();
            if (!lease) return error(lease.error());
            // The store is a temporary wrapped around the leased connection; the lease is a local
            // and so outlasts it.
            return PostgresDirectoryStore(**lease).cosigned_heads(from_size, limit);
        }
        Result<void> record_cosignature(std::uint64_t tree_size, const std::string& witness,
                                        const std::string& line) override {
            auto lease = pool_.lease();
            if (!lease) return error(lease.error());
            return PostgresDirectoryStore(**lease).record_cosignature(tree_size, witness, line);
        }

    private:
        PostgresPool pool_;
    };

    // Members are initialized in the order they are declared, so both stores read settings.uri
    // before sequencer_ moves the settings away. Declaring sequencer_ above them would hand them a
    // moved-from string.
    PostgresDirectory(std::unique_ptr<Directory> directory, PostgresSequencerSettings settings)
        : directory_(std::move(directory)),
          cosignatures_(settings.uri),
          day_keys_(settings.uri),
          sequencer_(*directory_, std::move(settings)) {}
    std::unique_ptr<Directory> directory_;
    PooledCosignatures cosignatures_;
    PostgresDayKeyStore day_keys_;
    // Declared last so that it is destroyed first, while the directory it refers to still exists.
    PostgresSequencer sequencer_;
};

}  // namespace

Result<std::unique_ptr<DirectoryStore>> open_store(const DatabaseLocation& location, Ed25519SigningKey key,
                                                   Schedule schedule, std::optional<WitnessPolicy> witnesses) {
    // get_if yields null when the location is of another kind. Another alternative in the variant
    // would need a branch of its own here, since the std::get below throws on anything but a
    // PostgresLocation.
    if (const auto* sqlite = std::get_if<SqliteLocation>(&location)) {
        auto opened = SqliteDirectory::open(sqlite->path, std::move(key), schedule, std::move(witnesses));
        if (!opened) return error(opened.error());
        // Ownership moves from the concrete pointer to a base pointer; the virtual destructor of
        // DirectoryStore makes deleting through it correct.
        return std::unique_ptr<DirectoryStore>(std::move(*opened));
    }
    auto opened = PostgresDirectory::open(std::get<PostgresLocation>(location).uri, std::move(key), schedule,
                                          std::move(witnesses));
    if (!opened) return error(opened.error());
    return std::unique_ptr<DirectoryStore>(std::move(*opened));
}

}  // namespace hushbox::services
