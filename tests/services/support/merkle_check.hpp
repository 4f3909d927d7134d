#pragma once
// Verifiers a client runs on the directory's answers, written from RFC 9162 independently of
// the service's tree code: the front end's inclusion check (audit path split into an inner
// part chained by the index bits and a border part always from the right) and the
// consistency check of section 2.1.4.2.
#include <cstdint>
#include <string>
#include <vector>

namespace hushbox::test {

using Bytes = std::string;

Bytes hex_bytes(const std::string& hex);
Bytes node_hash(const Bytes& left, const Bytes& right);

bool verify_inclusion(std::uint64_t leaf_index, std::uint64_t tree_size, const Bytes& leaf_hash,
                      const std::vector<Bytes>& path, const Bytes& root_hash);

// Sizes are leaf counts; hashes must be 32 bytes.
bool verify_consistency(std::uint64_t older, std::uint64_t newer, const Bytes& older_root, const Bytes& newer_root,
                        const std::vector<Bytes>& path);

}  // namespace hushbox::test
