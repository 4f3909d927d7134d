/*
 * Restricts files and folders to their owner: one call sets the process's umask, the others check
 * a path's type and owner and then correct its mode.
 */
#include "platform/files/private_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace hushbox::files {
namespace {

constexpr mode_t owner_only_folder = S_IRWXU;
constexpr mode_t owner_only_file = S_IRUSR | S_IWUSR;

Result<void> check_and_tighten(const std::filesystem::path& path, bool want_folder, mode_t mode) {
    struct stat status {};
    // lstat looks at a link itself, so a link fails the type test below instead of passing as its
    // destination.
    if (::lstat(path.c_str(), &status) != 0) return error(path.string() + ": " + std::strerror(errno));
    if (want_folder ? !S_ISDIR(status.st_mode) : !S_ISREG(status.st_mode)) {
        return error(path.string() + " is not a " + (want_folder ? "folder" : "regular file"));
    }
    if (status.st_uid != ::geteuid()) return error(path.string() + " belongs to another user");
    // The mask also covers the set-id and sticky bits: 0755 and 01700 both become 0700, while 0700
    // needs no chmod.
    if ((status.st_mode & 07777) != mode && ::chmod(path.c_str(), mode) != 0) {
        return error(path.string() + ": " + std::strerror(errno));
    }
    return {};
}

}  // namespace

void keep_new_files_private() { ::umask(S_IRWXG | S_IRWXO); }

Result<void> make_private_folder(const std::filesystem::path& folder) {
    struct stat status {};
    // An existing entry skips creation but is still checked below, as is a folder just made.
    if (::lstat(folder.c_str(), &status) != 0) {
        std::error_code failure;
        std::filesystem::create_directories(folder, failure);
        if (failure) return error(folder.string() + ": " + failure.message());
    }
    return check_and_tighten(folder, true, owner_only_folder);
}

Result<void> make_private_file(const std::filesystem::path& file) {
    return check_and_tighten(file, false, owner_only_file);
}

}  // namespace hushbox::files
