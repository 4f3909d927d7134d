#pragma once
// The application's own folders and files are for its user alone: nobody else may read them, or
// make them first and so decide what the application finds there.
#include <filesystem>

#include "platform/result.hpp"

namespace hushbox::files {

// From now on the process (and every process it starts) creates folders 0700 and files 0600.
void keep_new_files_private();

// Makes `folder` (and missing parents) and leaves it a real folder of ours with mode 0700; an
// existing one of ours is tightened, one that is a link or belongs to someone else is refused.
Result<void> make_private_folder(const std::filesystem::path& folder);

// Leaves an existing file of ours readable and writable by its owner only.
Result<void> make_private_file(const std::filesystem::path& file);

}  // namespace hushbox::files
