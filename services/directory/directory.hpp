#pragma once
// The directory's published state: the Merkle log of registrations, its address index and
// the current tree head. Readers share it; the sequencer is the only writer.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/directory/directory_store.hpp"
#include "services/directory/merkle_tree.hpp"

namespace hushbox::services {

class Directory {
public:
    // Loads the log and checks that it still yields every tree head it ever published.
    static Result<std::unique_ptr<Directory>> open(const std::filesystem::path& data_dir);

    bool exists(const std::string& address) const;
    // The entry with an inclusion proof against the current tree.
    std::optional<nlohmann::ordered_json> lookup(const std::string& address) const;
    TreeHead head() const;
    // RFC 9162 consistency proof; the caller keeps 0 < older <= newer <= head().tree_size.
    std::vector<Digest> consistency_proof(std::uint64_t older, std::uint64_t newer) const;

    // Writes the batch durably as new leaves and only then publishes it. An entry whose
    // address is already logged, or claimed earlier in the same batch, is left out: its
    // flag in the answer is false.
    Result<std::vector<bool>> append_batch(const std::vector<Registration>& batch);

private:
    Directory() = default;
    nlohmann::ordered_json entry_json(std::uint64_t leaf_index) const;

    std::unique_ptr<DirectoryStore> store_;
    mutable std::shared_mutex lock_;
    std::vector<Registration> entries_;
    std::unordered_map<std::string, std::uint64_t> index_;
    MerkleTree tree_;  // may hold leaves of the batch being written, beyond published_size_
    std::uint64_t published_size_ = 0;
};

}  // namespace hushbox::services
