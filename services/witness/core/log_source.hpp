#pragma once
// Where the witness reads a log's tiles (C2SP tlog-tiles): the entries bundles and the level-0
// hash tiles, each of `width` items from item 256 * index on.
#include <cstdint>
#include <string>

#include "base/result.hpp"

namespace hushbox::services {

class LogSource {
public:
    virtual ~LogSource() = default;
    virtual Result<std::string> entries_tile(std::uint64_t index, std::uint64_t width) = 0;
    virtual Result<std::string> hash_tile(std::uint64_t index, std::uint64_t width) = 0;
};

}  // namespace hushbox::services
