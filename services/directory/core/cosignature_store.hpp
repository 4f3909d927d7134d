#pragma once
// Where the witnesses' cosignatures of the directory's heads are kept, beside the heads: every
// instance on a shared log serves those its sequencer collected.
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "services/directory/core/tree_head.hpp"

namespace hushbox::services {

// A head with the cosignature lines (signed-note signature lines without their newline) kept
// for its tree size.
struct CosignedHead {
    SignedTreeHead signed_head;
    std::vector<std::string> cosignatures;
};

class CosignatureStore {
public:
    virtual ~CosignatureStore() = default;
    // The newest `limit` tree sizes of at least from_size that have cosignatures, newest first,
    // each with its newest signed head and every cosignature kept for it.
    virtual Result<std::vector<CosignedHead>> cosigned_heads(std::uint64_t from_size, std::size_t limit) = 0;
    // Keeps the witness's cosignature of the recorded head of this size in place of its earlier one.
    virtual Result<void> record_cosignature(std::uint64_t tree_size, const std::string& witness,
                                            const std::string& line) = 0;
};

}  // namespace hushbox::services
