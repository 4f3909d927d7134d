#pragma once
// The file work behind the save and open commands, apart from any dialog: what a page may suggest
// as a file name, writing a whole file so that no reader ever sees half of it, and reading one
// within a size bound.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace hushbox {

// The most a page may save or be given in one file: a backup of a large mailbox fits.
inline constexpr std::size_t max_transfer_bytes = std::size_t{256} << 20;

// A plain file name the chooser may propose: no folder, no control characters, valid UTF-8.
// The failure says what is wrong with it.
Result<void> check_suggested_name(std::string_view name);

// Writes a fresh file of mode 0600 beside `path` and renames it over `path`: the old file stays
// whole until the new one is complete and on disk. The failure is the system's words for it.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

enum class ReadFault {
    too_large,   // larger than the limit
    unreadable,  // missing, not a regular file, or the system refused
};

struct ReadFailure {
    ReadFault fault = ReadFault::unreadable;
    std::string reason;
};

// A regular file's whole content, at most max_bytes of it: a FIFO or a device is refused, never
// waited on, and a file that grows while it is read is refused too.
Result<std::string, ReadFailure> read_file_within(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace hushbox
