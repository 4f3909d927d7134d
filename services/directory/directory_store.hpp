#pragma once
// The directory's durable log: entries in leaf order and every tree head ever published, in
// SQLite (one instance) or PostgreSQL (instances sharing one database).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "services/common/sqlite.hpp"
#include "services/directory/registration.hpp"
#include "services/directory/tree_head.hpp"

namespace hushbox::services {

// What the log holds beyond a point, as of one moment.
struct LogSnapshot {
    std::vector<Registration> entries;  // from the first leaf asked for on, in leaf order
    std::vector<TreeHead> heads;        // of the sizes above the one asked for, in size order
    std::vector<std::int64_t> sequenced_at;  // of each head, seconds since the epoch
    std::optional<SignedTreeHead> signed_head;  // the newest one ever recorded
};

class LogReader {
public:
    virtual ~LogReader() = default;
    virtual Result<LogSnapshot> load(std::uint64_t first_leaf, std::uint64_t above_size) = 0;
};

class LogWriter {
public:
    virtual ~LogWriter() = default;
    // One transaction: the admitted entries of the batch take the leaves from first_leaf on and
    // the head of the grown tree is recorded with its signature (nothing is appended when no
    // entry is admitted). Returns only once the transaction is durable.
    virtual Result<void> append(std::uint64_t first_leaf, const std::vector<Registration>& batch,
                                const std::vector<Admission>& admitted, const SignedTreeHead& signed_head) = 0;
    // Keeps a fresh signature of an already recorded head in place of the one before.
    virtual Result<void> record_signed_head(const SignedTreeHead& signed_head) = 0;
};

// The log of one instance in a SQLite file.
class SqliteDirectoryStore final : public LogReader, public LogWriter {
public:
    // The file's folder is made private; the schema is brought up to date.
    static Result<std::unique_ptr<SqliteDirectoryStore>> open(const std::filesystem::path& file);
    // An existing log only to be read (the service must not be running on it); writes fail.
    static Result<std::unique_ptr<SqliteDirectoryStore>> open_read_only(const std::filesystem::path& file);

    Result<LogSnapshot> load(std::uint64_t first_leaf, std::uint64_t above_size) override;
    Result<void> append(std::uint64_t first_leaf, const std::vector<Registration>& batch,
                        const std::vector<Admission>& admitted, const SignedTreeHead& signed_head) override;
    Result<void> record_signed_head(const SignedTreeHead& signed_head) override;

private:
    explicit SqliteDirectoryStore(std::unique_ptr<Database> db) : db_(std::move(db)) {}
    std::unique_ptr<Database> db_;
};

}  // namespace hushbox::services
