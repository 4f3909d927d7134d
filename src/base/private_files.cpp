/*
 * Brings a folder or file to owner-only access and judges it by a status read with lstat. Both
 * makers take the same path: read the status, create what is missing, read the status again, then
 * let that last status decide on kind, owner and mode. Something that appeared between the two
 * readings is therefore judged like something that had been there all along.
 */
#include "base/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace hushbox::files {
namespace {

namespace fs = std::filesystem;

// Compared with all twelve mode bits (07777), so a folder at 02700 counts as different from 0700
// because of its setgid bit.
constexpr mode_t owner_only_folder = S_IRWXU;
constexpr mode_t owner_only_file = S_IRUSR | S_IWUSR;

Failed<PrivatePathError> fault(PrivatePathFault kind, const fs::path& path, std::string reason = {}) {
    return failed(PrivatePathError{kind, path, std::move(reason)});
}

// Reads errno, so it has to run straight after the failed call, before another call can overwrite
// it.
std::string system_reason() { return std::strerror(errno); }

// A service manager that makes a service's user only when it starts gives the service its data
// folder as a root-owned link to the real folder. Only root could have made such a link; the
// folder it leads to must itself be ours and private already, since we never change modes
// through a link.
PrivatePathResult check_root_made_link(const fs::path& link, const struct stat& link_status) {
    // The owner here is that of the link itself; a link owned by our own user is refused too,
    // unless we run as root.
    if (link_status.st_uid != 0) return fault(PrivatePathFault::not_a_folder, link);
    std::error_code failure;
    const fs::path target = fs::read_symlink(link, failure);
    if (failure) return fault(PrivatePathFault::unreadable, link, failure.message());
    // A relative target counts from the link's folder, not from the working directory:
    // /var/lib/app leading to private/app gives /var/lib/private/app.
    const fs::path folder = target.is_absolute() ? target : link.parent_path() / target;
    struct stat status {};
    // lstat again, so a target that is itself a link fails the folder test instead of being
    // followed further.
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return fault(PrivatePathFault::not_a_folder, link);
    }
    if (status.st_uid != ::geteuid()) return fault(PrivatePathFault::another_users, link);
    if ((status.st_mode & 07777) != owner_only_folder) return fault(PrivatePathFault::not_a_folder, link);
    return {};
}

PrivatePathResult check_ours_and_tighten(const fs::path& path, const struct stat& status, mode_t mode) {
    // Ownership comes before chmod, because a process running as root could change the mode of
    // another user's file.
    if (status.st_uid != ::geteuid()) return fault(PrivatePathFault::another_users, path);
    // The mode must match exactly: 0755 becomes 0700, 0500 gains the missing write bit, and 0700
    // needs no call.
    if ((status.st_mode & 07777) != mode && ::chmod(path.c_str(), mode) != 0) {
        return fault(PrivatePathFault::not_tightened, path, system_reason());
    }
    return {};
}

}  // namespace

void keep_new_files_private() { ::umask(S_IRWXG | S_IRWXO); }

PrivatePathResult make_private_folder(const fs::path& folder) {
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        // Only a missing entry leads on to creation; a refusal such as EACCES is reported.
        if (errno != ENOENT) return fault(PrivatePathFault::unreadable, folder, system_reason());
        std::error_code failure;
        // A bare name such as "data" has no parent part, so there is nothing to create above it.
        if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), failure);
        if (failure) return fault(PrivatePathFault::parents_not_made, folder, failure.message());
        // Made 0700 from the start, so the folder is never open to others, not even for a moment.
        if (::mkdir(folder.c_str(), owner_only_folder) != 0 && errno != EEXIST) {
            return fault(PrivatePathFault::not_made, folder, system_reason());
        }
        // Also reached when mkdir said EEXIST: whatever took the name first still has to pass the
        // checks below.
        if (::lstat(folder.c_str(), &status) != 0) return fault(PrivatePathFault::unreadable, folder, system_reason());
    }
    if (S_ISLNK(status.st_mode)) return check_root_made_link(folder, status);
    if (!S_ISDIR(status.st_mode)) return fault(PrivatePathFault::not_a_folder, folder);
    return check_ours_and_tighten(folder, status, owner_only_folder);
}

PrivatePathResult make_private_file(const fs::path& file, IfMissing if_missing) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0) {
        if (errno != ENOENT) return fault(PrivatePathFault::unreadable, file, system_reason());
        if (if_missing == IfMissing::leave_missing) return {};
        // O_EXCL creates the file only if the name is free and does not follow a link there, so
        // existing content is never opened.
        const int made = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, owner_only_file);
        if (made < 0 && errno != EEXIST) return fault(PrivatePathFault::not_made, file, system_reason());
        if (made >= 0) ::close(made);
        if (::lstat(file.c_str(), &status) != 0) return fault(PrivatePathFault::unreadable, file, system_reason());
    }
    if (!S_ISREG(status.st_mode)) return fault(PrivatePathFault::not_a_file, file);
    return check_ours_and_tighten(file, status, owner_only_file);
}

std::string describe(const PrivatePathError& failure) {
    const std::string path = failure.path.string();
    switch (failure.fault) {
        case PrivatePathFault::not_a_folder: return path + " is not a folder";
        case PrivatePathFault::not_a_file: return path + " is not a regular file";
        case PrivatePathFault::another_users: return path + " belongs to another user";
        case PrivatePathFault::parents_not_made:
        case PrivatePathFault::not_made:
        case PrivatePathFault::unreadable:
        // These kinds take the shared ending below, which adds the system's reason.
        case PrivatePathFault::not_tightened: break;
    }
    return path + ": " + failure.reason;
}

}  // namespace hushbox::files
