#pragma once
// The directory's log of one instance in a SQLite file.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/result.hpp"
#include "services/common/sqlite.hpp"
#include "services/directory/core/cosignature_store.hpp"
#include "services/directory/core/log_store.hpp"

namespace hushbox::services {

class SqliteDirectoryStore final : public LogReader, public LogWriter, public CosignatureStore {
public:
    // The file's folder is made private; the schema is brought up to date.
    static Result<std::unique_ptr<SqliteDirectoryStore>> open(const std::filesystem::path& file);
    // An existing log only to be read (the service must not be running on it); writes fail.
    static Result<std::unique_ptr<SqliteDirectoryStore>> open_read_only(const std::filesystem::path& file);

    Result<LogSnapshot> load(std::uint64_t first_leaf, std::uint64_t above_size) override;
    Result<void> append(std::uint64_t first_leaf, const std::vector<DirectoryLeaf>& batch,
                        const std::vector<Admission>& admitted, const SignedTreeHead& signed_head) override;
    Result<void> record_signed_head(const SignedTreeHead& signed_head) override;
    Result<std::vector<CosignedHead>> cosigned_heads(std::uint64_t from_size, std::size_t limit) override;
    Result<void> record_cosignature(std::uint64_t tree_size, const std::string& witness,
                                    const std::string& line) override;

private:
    explicit SqliteDirectoryStore(std::unique_ptr<SqliteDatabase> db) : db_(std::move(db)) {}
    std::unique_ptr<SqliteDatabase> db_;
};

}  // namespace hushbox::services
