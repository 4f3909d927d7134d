#pragma once
// The programs' own folders and files are for their user alone: nobody else may read them, or
// make them first and so decide what the programs find there. Every folder and file of ours is
// made and checked here, by its own status (lstat), never through a link someone left in its place.
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace hushbox::files {

enum class PrivatePathFault {
    parents_not_made,  // a missing folder above it could not be made
    not_made,          // it was missing and could not be made
    unreadable,        // its status could not be read
    not_a_folder,      // a folder was wanted: it is a file, a device, a link other than the one kept below…
    not_a_file,        // a regular file was wanted: it is a folder, a link…
    another_users,     // it belongs to another user
    not_tightened,     // ours, but its mode could not be narrowed
};

struct PrivatePathError {
    PrivatePathFault fault = PrivatePathFault::unreadable;
    std::filesystem::path path;  // the path asked for
    std::string reason;          // the system's words for the call that failed; empty when none did
};

using PrivatePathResult = Result<void, PrivatePathError>;

// From now on the process (and every process it starts) creates folders 0700 and files 0600.
void keep_new_files_private();

// Makes `folder` (and missing parents, as the umask makes them) and leaves it a real folder of ours
// with mode 0700: one of ours is tightened, anything else is refused and left alone. One link is
// kept: a link owned by root to a real folder of ours that is already 0700, as a service manager
// makes for a service whose user is only made when it starts.
PrivatePathResult make_private_folder(const std::filesystem::path& folder);

enum class IfMissing { create, leave_missing };

// Leaves `file` a regular file of ours with mode 0600; one of ours is tightened, anything else is
// refused. A missing one is made empty, or is fine as it is.
PrivatePathResult make_private_file(const std::filesystem::path& file, IfMissing if_missing);

// The failure as the application's own folders report it: "<path>: <reason>" or "<path> is not a folder".
std::string describe(const PrivatePathError& failure);

}  // namespace hushbox::files
