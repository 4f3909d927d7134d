#pragma once
// tor's on-disk state: private folders, the data-directory lock another running instance
// may hold, private copies for that case, and the per-process folders of processes gone.
#include <filesystem>

#include "platform/result.hpp"

namespace hushbox::tor_layer {

// Creates the folder (and missing parents) and makes it ours alone (0700); refuses a
// folder owned by someone else or a symbolic link.
Result<void> make_private_directory(const std::filesystem::path& directory);

// True when a running tor holds the lock file of `data_directory`.
bool data_directory_locked(const std::filesystem::path& data_directory);

// Copies tor's files from `from` into the private folder `to`, leaving out the lock.
Result<void> copy_state(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the "tor-<pid>" folders under `parent` whose process no longer runs.
void remove_stale_runtime_directories(const std::filesystem::path& parent);

}  // namespace hushbox::tor_layer
