#pragma once
// A private folder for the test tors' UNIX sockets. A socket path holds at most 107 bytes, so the
// folder is made right under /tmp, never under the build tree or $TMPDIR, whose paths can be long.
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace hushbox::testing_support {

class ShortTempFolder {
public:
    ShortTempFolder() {
        std::string pattern = "/tmp/hb-tor-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder under /tmp");
        path_ = pattern;
    }
    ~ShortTempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ShortTempFolder(const ShortTempFolder&) = delete;
    ShortTempFolder& operator=(const ShortTempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace hushbox::testing_support
