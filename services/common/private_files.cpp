/*
 * Creates a data folder or file where asked and accepts it only if the effective user owns it,
 * bringing its mode to exactly 0700 or 0600. Ownership is checked before the mode is changed, and
 * each failure returns an error text with its cause.
 */
#include "services/common/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hushbox::services {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// Must be called before another system call can change errno.
std::string reason() { return std::strerror(errno); }

}  // namespace

Result<void> prepare_private_folder(const std::filesystem::path& folder) {
    std::error_code failure;
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), failure);
    if (failure) return error("data folder unusable: " + failure.message());
    // An existing entry is no failure yet; the checks below decide whether it will do.
    if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        return error("data folder unusable: " + folder.string() + ": " + reason());
    }
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) return error("data folder unusable: " + folder.string() + ": " + reason());
    if (!S_ISDIR(status.st_mode)) return error("data folder unusable: " + folder.string() + " is not a folder");
    if (status.st_uid != ::geteuid()) return error("data folder unusable: " + folder.string() + " belongs to another user");
    // The mask includes the setuid, setgid and sticky bits, so 02700 is reset just as 0755 is.
    if ((status.st_mode & 07777) != kFolderMode && ::chmod(folder.c_str(), kFolderMode) != 0) {
        return error("data folder unusable: " + folder.string() + ": " + reason());
    }
    return {};
}

Result<void> prepare_private_file(const std::filesystem::path& file, bool create) {
    // The mode applies only to a file created here, and the umask can narrow it, so fchmod settles
    // it below.
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), kFileMode);
    if (fd < 0) {
        if (!create && errno == ENOENT) return {};
        return error("data file unusable: " + file.string() + ": " + reason());
    }
    struct stat status {};
    // Kept as text so that the descriptor is closed on each path before returning.
    std::string problem;
    if (::fstat(fd, &status) != 0) {
        problem = reason();
    } else if (status.st_uid != ::geteuid()) {
        problem = "belongs to another user";
    } else if ((status.st_mode & 07777) != kFileMode && ::fchmod(fd, kFileMode) != 0) {
        problem = reason();
    }
    ::close(fd);
    if (!problem.empty()) return error("data file unusable: " + file.string() + ": " + problem);
    return {};
}

}  // namespace hushbox::services
