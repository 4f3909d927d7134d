/*
 * Looks after the folders tor's state lives in: makes private ones, tells whether a data folder is
 * locked, copies state elsewhere and clears what dead processes left. The functions keep nothing
 * between calls. copy_state() makes its target through make_private_directory(), at each level of
 * the tree. Creating and copying report failures as text, while the lock probe answers false when
 * it cannot open the file and the clean-up passes over errors.
 */
#include "platform/tor/state_directory.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <string>

#include "base/private_files.hpp"

namespace hushbox::tor_layer {
namespace {

namespace fs = std::filesystem;

// Signal 0 delivers nothing and only checks that the process exists. EPERM means it exists but
// belongs to another user, so it counts as running.
bool process_running(long pid) { return ::kill(pid_t(pid), 0) == 0 || errno == EPERM; }

}  // namespace

Result<void> make_private_directory(const fs::path& directory) {
    auto made = files::make_private_folder(directory);
    if (made) return {};
    const files::PrivatePathError& failure = made.error();
    const std::string path = directory.string();
    switch (failure.fault) {
        case files::PrivatePathFault::parents_not_made:
        case files::PrivatePathFault::not_made: return error("cannot create " + path + ": " + failure.reason);
        case files::PrivatePathFault::unreadable: return error("cannot read " + path + ": " + failure.reason);
        case files::PrivatePathFault::not_tightened: return error("cannot make " + path + " private: " + failure.reason);
        case files::PrivatePathFault::not_a_folder: {
            // Something other than a folder, even through a link, stood where it is made.
            std::error_code ignored;
            // If a folder is there after all, for example behind a link, the message about
            // ownership below fits better.
            if (!fs::is_directory(directory, ignored)) return error("cannot create " + path + ": " + std::strerror(EEXIST));
            break;
        }
        case files::PrivatePathFault::not_a_file:
        case files::PrivatePathFault::another_users: break;
    }
    return error(path + " is not a folder of this user");
}

Result<fs::path> claim_shared_private_directory(const fs::path& wanted) {
    // mkdir fails with EEXIST for whatever already has the name, links included, so success proves
    // the folder is newly made by us. Testing for the name first would leave a gap between test
    // and creation.
    if (::mkdir(wanted.c_str(), 0700) == 0) {
        // The umask may have taken bits away, never added any; the folder must still be usable.
        if (::chmod(wanted.c_str(), 0700) != 0)
            return error("cannot make " + wanted.string() + " private: " + std::strerror(errno));
        return wanted;
    }
    if (errno != EEXIST) return error("cannot create " + wanted.string() + ": " + std::strerror(errno));
    struct stat info {};
    // lstat looks at the name itself, so a link to a folder fails S_ISDIR. A folder of ours with
    // mode 0755 is turned down too.
    if (::lstat(wanted.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
        (info.st_mode & 0777) == 0700)
        return wanted;
    std::string pattern = wanted.string() + "-XXXXXX";
    // mkdtemp replaces the six X's in place, so the pattern then holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr)
        return error("cannot create a private folder beside " + wanted.string() + ": " + std::strerror(errno));
    return fs::path(pattern);
}

bool data_directory_locked(const fs::path& data_directory) {
    const int fd = ::open((data_directory / "lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // LOCK_NB makes this a probe that returns at once; only EWOULDBLOCK means that someone else
    // holds the lock.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // also drops our probe lock
    return locked;
}

Result<void> copy_state(const fs::path& from, const fs::path& to) {
    if (auto made = make_private_directory(to); !made) return made;
    std::error_code failure;
    for (fs::directory_iterator entry(from, failure), end; !failure && entry != end; entry.increment(failure)) {
        const auto name = entry->path().filename();
        if (name == "lock") continue;
        // The status of the entry itself, not of a link's target: links, sockets and other special
        // files match neither branch and are not copied.
        const auto kind = entry->symlink_status(failure).type();
        if (failure) break;
        if (kind == fs::file_type::directory) {
            if (auto copied = copy_state(entry->path(), to / name); !copied) return copied;
        } else if (kind == fs::file_type::regular) {
            fs::copy_file(entry->path(), to / name, fs::copy_options::overwrite_existing, failure);
            if (failure) break;
            // copy_file carries the source's mode over, so it is replaced here.
            fs::permissions(to / name, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, failure);
            if (failure) break;
        }
    }
    // A source folder that does not exist counts as nothing to copy and leaves `to` as an empty
    // private folder.
    if (failure && failure != std::errc::no_such_file_or_directory)
        return error("cannot copy tor's state: " + failure.message());
    return {};
}

void remove_stale_runtime_directories(const fs::path& parent) {
    std::error_code failure;
    for (fs::directory_iterator entry(parent, failure), end; !failure && entry != end; entry.increment(failure)) {
        const std::string name = entry->path().filename().string();
        if (!name.starts_with("tor-")) continue;
        long pid = 0;
        const char* digits = name.data() + 4;
        auto [stop, bad] = std::from_chars(digits, name.data() + name.size(), pid);
        // The rest of the name must be one positive number: "tor-12x" and "tor-0" are passed over.
        // kill() would take 0 or a negative number as a process group.
        if (bad != std::errc{} || stop != name.data() + name.size() || pid <= 0) continue;
        if (pid == ::getpid() || process_running(pid)) continue;
        std::error_code ignored;
        fs::remove_all(entry->path(), ignored);
    }
}

}  // namespace hushbox::tor_layer
