#pragma once
// tor's on-disk state: private folders, the data-directory lock another running instance
// may hold, private copies for that case, and the per-process folders of processes gone.
#include <filesystem>

#include "base/result.hpp"

namespace hushbox::tor_layer {

// The private-folder maker's folder, with failures in the Tor layer's words.
Result<void> make_private_directory(const std::filesystem::path& directory);

// A folder of ours alone at `wanted` in a place other users can write to (/tmp): made there
// (0700) when the name is free, kept when it is already a 0700 folder of ours. A name someone else
// took first, or a folder of ours that others could have written into, is left alone and a fresh
// private folder "<wanted>-XXXXXX" is made beside it instead.
Result<std::filesystem::path> claim_shared_private_directory(const std::filesystem::path& wanted);

// True when a running tor holds the lock file of `data_directory`.
bool data_directory_locked(const std::filesystem::path& data_directory);

// Copies tor's files from `from` into the private folder `to` (files 0600), leaving out the lock.
Result<void> copy_state(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the "tor-<pid>" folders under `parent` whose process no longer runs.
void remove_stale_runtime_directories(const std::filesystem::path& parent);

}  // namespace hushbox::tor_layer
