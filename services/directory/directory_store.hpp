#pragma once
// The directory's durable log: entries in leaf order and every tree head ever published.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/result.hpp"
#include "services/common/sqlite.hpp"
#include "services/directory/registration.hpp"

namespace hushbox::services {

struct TreeHead {
    std::uint64_t tree_size = 0;
    Digest root_hash{};
};

class DirectoryStore {
public:
    static Result<std::unique_ptr<DirectoryStore>> open(const std::filesystem::path& data_dir);

    // Entries in leaf order, starting at leaf 0.
    Result<std::vector<Registration>> load_entries();
    Result<std::vector<TreeHead>> load_tree_heads();

    // One transaction: the new entries take the leaves from first_leaf on, and the head of
    // the grown tree is recorded. Returns only once the transaction is on disk.
    Result<void> append(std::uint64_t first_leaf, const std::vector<Registration>& entries, const TreeHead& head);

private:
    explicit DirectoryStore(std::unique_ptr<Database> db) : db_(std::move(db)) {}
    std::unique_ptr<Database> db_;
};

}  // namespace hushbox::services
