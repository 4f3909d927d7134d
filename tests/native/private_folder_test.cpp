/*
 * Checks on the real file system that folders and files made private end up open to their owner
 * alone, and that a path which is not a real folder of the current user is refused without being
 * changed. Each test works in its own temporary root, created before it and removed after it. The
 * tests set up loose or misleading entries there, call the functions, then read the permission
 * bits back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/files/private_folder.hpp"

namespace hushbox::files {
namespace {

namespace fs = std::filesystem;

// Uses lstat so that a link is not followed. The mask keeps the setuid, setgid and sticky bits, so
// a stray one fails a comparison with 0700.
mode_t mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

class PrivateFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X's in place with the name it chose.
        char pattern[] = "/tmp/hb-private-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(PrivateFolder, MissingFoldersAreMadeOwnerOnlyAndLooseOnesOfOursTightened) {
    ::umask(022);
    const auto fresh = root_ / "a" / "b";
    ASSERT_TRUE(make_private_folder(fresh).ok());
    EXPECT_EQ(mode_of(fresh), 0700u);

    const auto loose = root_ / "loose";
    fs::create_directory(loose);
    ::chmod(loose.c_str(), 0777);
    ASSERT_TRUE(make_private_folder(loose).ok());
    EXPECT_EQ(mode_of(loose), 0700u);

    const auto file = loose / "log";
    std::ofstream(file) << "x";
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(make_private_file(file).ok());
    EXPECT_EQ(mode_of(file), 0600u);
}

TEST_F(PrivateFolder, WhatIsNotARealFolderOfOursIsRefusedAndLeftAlone) {
    const auto elsewhere = root_ / "elsewhere";
    fs::create_directory(elsewhere);
    ::chmod(elsewhere.c_str(), 0755);
    const auto link = root_ / "link";
    fs::create_directory_symlink(elsewhere, link);
    const auto file = root_ / "file";
    std::ofstream(file) << "x";
    const auto foreign = root_ / "foreign";
    fs::create_directory(foreign);
    ::chmod(foreign.c_str(), 0777);
    // Giving a folder away normally takes root, so the outcome is remembered and the foreign case
    // is left out when it fails.
    const bool can_give_away = ::chown(foreign.c_str(), 65534, 65534) == 0;

    struct Case {
        fs::path path;
        const char* says;
    };
    std::vector<Case> cases = {{link, "is not a folder"}, {file, "is not a folder"}};
    if (can_give_away) cases.push_back({foreign, "belongs to another user"});
    for (const auto& [path, says] : cases) {
        auto made = make_private_folder(path);
        ASSERT_FALSE(made.ok()) << path;
        EXPECT_NE(made.error().find(says), std::string::npos) << made.error();
    }
    EXPECT_EQ(mode_of(elsewhere), 0755u) << "the link's target is untouched";
    if (can_give_away) {
        EXPECT_EQ(mode_of(foreign), 0777u) << "another user's folder is untouched";
    }
}

}  // namespace
}  // namespace hushbox::files
