#pragma once
// The directory's durable log as its rules see it: entries in leaf order and every tree head
// ever published. Each store (store/sqlite, store/postgres) implements both sides.
#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "services/directory/core/registration.hpp"
#include "services/directory/core/tree_head.hpp"

namespace hushbox::services {

// What the log holds beyond a point, as of one moment.
struct LogSnapshot {
    std::vector<DirectoryLeaf> entries;  // from the first leaf asked for on, in leaf order
    std::vector<TreeHead> heads;         // of the sizes above the one asked for, in size order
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
    virtual Result<void> append(std::uint64_t first_leaf, const std::vector<DirectoryLeaf>& batch,
                                const std::vector<Admission>& admitted, const SignedTreeHead& signed_head) = 0;
    // Keeps a fresh signature of an already recorded head in place of the one before.
    virtual Result<void> record_signed_head(const SignedTreeHead& signed_head) = 0;
};

}  // namespace hushbox::services
