#pragma once
// The directory's durable log: entries in leaf order and every tree head ever published.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/result.hpp"
#include "services/common/sqlite.hpp"
#include "services/directory/registration.hpp"
#include "services/directory/tree_head.hpp"

namespace hushbox::services {

class DirectoryStore {
public:
    static Result<std::unique_ptr<DirectoryStore>> open(const std::filesystem::path& data_dir);

    // Entries in leaf order, starting at leaf 0.
    Result<std::vector<Registration>> load_entries();
    Result<std::vector<TreeHead>> load_tree_heads();

    // The newest signed head, if one was ever recorded.
    Result<std::optional<SignedTreeHead>> load_signed_head();

    // One transaction: the new entries take the leaves from first_leaf on, and the head of
    // the grown tree is recorded with its signature. Returns only once the transaction is on disk.
    Result<void> append(std::uint64_t first_leaf, const std::vector<Registration>& entries,
                        const SignedTreeHead& signed_head);
    // Keeps a fresh signature of an already recorded head in place of the one before.
    Result<void> record_signed_head(const SignedTreeHead& signed_head);

private:
    explicit DirectoryStore(std::unique_ptr<Database> db) : db_(std::move(db)) {}
    std::unique_ptr<Database> db_;
};

}  // namespace hushbox::services
