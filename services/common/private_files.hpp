#pragma once
// The services' data are readable by their own user only, whatever the umask: data folders 0700,
// database files 0600. Existing ones of this user are tightened; another user's are refused,
// since that user could read or replace what is stored.
#include <filesystem>

#include "platform/result.hpp"

namespace hushbox::services {

// Creates the folder (and missing parents, as the umask makes them).
Result<void> prepare_private_folder(const std::filesystem::path& folder);
// With `create`, a missing file is made empty; otherwise only an existing one is checked.
Result<void> prepare_private_file(const std::filesystem::path& file, bool create);

}  // namespace hushbox::services
