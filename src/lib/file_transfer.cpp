/*
 * Checks suggested names, replaces files whole and reads files within a bound. A write goes to a
 * temporary file in the target's folder, is synced and closed, and only then renamed over the
 * target; a failure on the way removes the temporary file. A read judges the opened descriptor
 * rather than the path, and counts the bytes it really gets instead of relying on the reported
 * size.
 */
#include "lib/file_transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/utf8.hpp"

namespace hushbox {
namespace {

// Counted in bytes, not characters: 128 letters of two bytes each make 256 and are refused.
constexpr std::size_t max_name_bytes = 255;

std::string system_words(const std::string& doing, const std::filesystem::path& path, int number) {
    return doing + " " + path.string() + ": " + std::strerror(number);
}

// Sole owner of a descriptor. It cannot be copied, as two owners would close the same number
// twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now, so that a failing close is seen (a write may only fail there).
    int close() {
        const int status = ::close(fd_);
        // Forgotten even when close failed, so the destructor cannot close a number that may since
        // belong to another file.
        fd_ = -1;
        return status;
    }

private:
    int fd_;
};

// A write may take only part of the bytes: if 4 of 10 go out, the loop goes on with the other 6.
// An interrupted write is tried again, and a result of zero counts as failure so that the loop
// cannot spin.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The order matters: the content must be on disk before the rename, or a crash could leave the
// final name on an incomplete file.
Result<void> write_and_rename(FileDescriptor& fd, const std::filesystem::path& temporary, const std::filesystem::path& path,
                              std::string_view bytes) {
    if (::fchmod(fd.get(), 0600) != 0) return error(system_words("cannot protect", temporary, errno));
    if (!write_all(fd.get(), bytes)) return error(system_words("cannot write", path, errno));
    if (::fsync(fd.get()) != 0) return error(system_words("cannot write", path, errno));
    if (fd.close() != 0) return error(system_words("cannot write", path, errno));
    if (::rename(temporary.c_str(), path.c_str()) != 0) return error(system_words("cannot replace", path, errno));
    return {};
}

}  // namespace

Result<void> check_suggested_name(std::string_view name) {
    if (name.empty()) return error("the name is empty");
    if (name.size() > max_name_bytes) return error("the name is longer than 255 bytes");
    if (name == "." || name == "..") return error("the name is not a file name");
    for (const char c : name) {
        if (c == '/') return error("the name holds a folder separator");
        // The cast keeps bytes from 0x80 up, which make up non-ASCII letters, from turning
        // negative where char is signed and passing for control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return error("the name holds a control character");
    }
    // The conversion leaves valid text unchanged, so a difference means that something had to be
    // replaced.
    if (text::utf8_lossy(name) != name) return error("the name is not valid UTF-8");
    return {};
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
    // Kept in the same folder because rename cannot cross file systems. For docs/a.txt the pattern
    // is docs/.a.txt.XXXXXX, and mkostemp writes the real name into it.
    std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0) return error(system_words("cannot create a file in", folder, errno));
    const std::filesystem::path temporary = pattern;
    auto written = write_and_rename(fd, temporary, path, bytes);
    if (!written) {
        ::unlink(temporary.c_str());
        return written;
    }
    // The rename is durable only once the folder is.
    FileDescriptor folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Done as far as possible: the new file is already in place, so a failure here is not
    // reported.
    if (folder_fd.get() >= 0) ::fsync(folder_fd.get());
    return {};
}

Result<std::string, ReadFailure> read_file_within(const std::filesystem::path& path, std::size_t max_bytes) {
    const auto unreadable = [&](const std::string& reason) { return failed(ReadFailure{ReadFault::unreadable, reason}); };
    const auto too_large = [&] {
        return failed(ReadFailure{ReadFault::too_large, path.string() + " is larger than " + std::to_string(max_bytes) + " bytes"});
    };
    // Non-blocking, so that opening a FIFO nobody writes to returns at once; it is refused below.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return unreadable(system_words("cannot open", path, errno));
    struct stat status {};
    // Asks the open descriptor, so the checks and the reads concern the same file even if the path
    // is replaced meanwhile.
    if (::fstat(fd.get(), &status) != 0) return unreadable(system_words("cannot read", path, errno));
    if (!S_ISREG(status.st_mode)) return unreadable(path.string() + " is not a regular file");
    if (static_cast<std::size_t>(status.st_size) > max_bytes) return too_large();

    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t filled = 0;
    for (;;) {
        // With a limit of 100 and a reported size of 10, the full buffer grows to min(101, 65546)
        // = 101 bytes. If the next read gives 0, the file ends at 10; if the buffer fills to 101,
        // the file is too large. A file of exactly 100 bytes passes.
        if (filled == bytes.size()) {
            // One byte more than the status said: a file that grew is caught here, within the bound.
            if (bytes.size() >= max_bytes + 1) return too_large();
            bytes.resize(std::min(max_bytes + 1, bytes.size() + 65536));
        }
        const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return unreadable(system_words("cannot read", path, errno));
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > max_bytes) return too_large();
    // Drops the unused room, also when the file shrank after its size was read.
    bytes.resize(filled);
    return bytes;
}

}  // namespace hushbox
