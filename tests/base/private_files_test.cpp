/*
 * Checks on a real file system that private folders end up with mode 0700 and private files with
 * 0600, and that links, wrong kinds of entry and other users' entries are refused unchanged, save
 * for one kind of link made by root. Each test works in a fresh folder under /tmp that is removed
 * afterwards. Cases that need another owner depend on chown and are left out where the process may
 * not use it. The last test forks, so that the maker runs as the service's user while the parent
 * keeps the rights to set up and inspect.
 */
#include "base/private_files.hpp"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace hushbox::files {
namespace {

namespace fs = std::filesystem;

// The uid and gid of "nobody": another user of the machine.
constexpr uid_t other_user = 65534;

// lstat reports on a link itself, not on its target. The mask keeps the setuid, setgid and sticky
// bits too, so a stray one fails the comparison with 0700 or 0600.
mode_t mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Must not follow links: for a link to a folder, the last test wants the owner of the link.
uid_t owner_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_uid;
}

class PrivateFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/hb-private-XXXXXX";
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(PrivateFiles, MissingFoldersAreMadeOwnerOnlyAndLooseOnesOfOursTightened) {
    ::umask(022);
    // Neither "a" nor "b" exists. Under umask 022 a plain mkdir with mode 0777 would give 0755, so
    // 0700 shows that the maker narrows the mode itself.
    const auto fresh = root_ / "a" / "b";
    ASSERT_TRUE(make_private_folder(fresh).ok());
    EXPECT_EQ(mode_of(fresh), 0700u);

    const auto loose = root_ / "loose";
    // The umask cuts the mode given at creation, so the loose mode is set by a separate chmod.
    fs::create_directory(loose);
    ::chmod(loose.c_str(), 0777);
    ASSERT_TRUE(make_private_folder(loose).ok());
    EXPECT_EQ(mode_of(loose), 0700u);

    const auto file = loose / "log";
    std::ofstream(file) << "x";
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(make_private_file(file, IfMissing::create).ok());
    EXPECT_EQ(mode_of(file), 0600u);
}

TEST_F(PrivateFiles, WhatIsNotARealFolderOfOursIsRefusedAndLeftAlone) {
    const auto elsewhere = root_ / "elsewhere";
    fs::create_directory(elsewhere);
    ::chmod(elsewhere.c_str(), 0755);
    // Run as root, the test makes a link that belongs to root; it is then the target's mode 0755
    // that keeps it from standing for the folder, as in the second case of the last test.
    const auto link = root_ / "link";
    fs::create_directory_symlink(elsewhere, link);
    const auto file = root_ / "file";
    std::ofstream(file) << "x";
    const auto foreign = root_ / "foreign";
    fs::create_directory(foreign);
    ::chmod(foreign.c_str(), 0777);
    // Giving a folder away normally needs root. Where it fails, the folder stays ours and would be
    // accepted, so it joins the cases only on success.
    const bool can_give_away = ::chown(foreign.c_str(), other_user, other_user) == 0;

    struct Case {
        fs::path path;
        PrivatePathFault fault;
        const char* says;
    };
    std::vector<Case> cases = {{link, PrivatePathFault::not_a_folder, "is not a folder"},
                               {file, PrivatePathFault::not_a_folder, "is not a folder"}};
    if (can_give_away) cases.push_back({foreign, PrivatePathFault::another_users, "belongs to another user"});
    for (const auto& [path, fault, says] : cases) {
        auto made = make_private_folder(path);
        ASSERT_FALSE(made.ok()) << path;
        EXPECT_EQ(made.error().fault, fault) << path;
        EXPECT_EQ(made.error().path, path);
        EXPECT_NE(describe(made.error()).find(says), std::string::npos) << describe(made.error());
    }
    // A maker that followed the link would have tightened this to 0700.
    EXPECT_EQ(mode_of(elsewhere), 0755u) << "the link's target is untouched";
    if (can_give_away) {
        EXPECT_EQ(mode_of(foreign), 0777u) << "another user's folder is untouched";
    }
}

TEST_F(PrivateFiles, FilesAreMadeOrLeftMissingAsAskedAndOnlyRealFilesOfOursAreKept) {
    ::umask(022);
    const auto made = root_ / "made";
    ASSERT_TRUE(make_private_file(made, IfMissing::create).ok());
    EXPECT_EQ(mode_of(made), 0600u);
    EXPECT_EQ(fs::file_size(made), 0u);

    const auto absent = root_ / "absent";
    ASSERT_TRUE(make_private_file(absent, IfMissing::leave_missing).ok());
    // symlink_status looks at the entry itself; a plain exists() would follow a dangling link and
    // report it as missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(absent)));

    const auto target = root_ / "target";
    std::ofstream(target) << "x";
    ::chmod(target.c_str(), 0644);
    const auto link = root_ / "link";
    fs::create_symlink(target, link);
    const auto foreign = root_ / "foreign";
    std::ofstream(foreign) << "x";
    ::chmod(foreign.c_str(), 0644);
    const bool can_give_away = ::chown(foreign.c_str(), other_user, other_user) == 0;

    struct Case {
        fs::path path;
        PrivatePathFault fault;
    };
    // Unlike for folders, a link is refused here even when root made it, which is the case when
    // the test runs as root.
    std::vector<Case> cases = {{link, PrivatePathFault::not_a_file}, {root_, PrivatePathFault::not_a_file}};
    if (can_give_away) cases.push_back({foreign, PrivatePathFault::another_users});
    // Every entry in the list exists, so what to do with a missing one must make no difference to
    // the refusal.
    for (const IfMissing if_missing : {IfMissing::create, IfMissing::leave_missing}) {
        for (const auto& [path, fault] : cases) {
            auto kept = make_private_file(path, if_missing);
            ASSERT_FALSE(kept.ok()) << path;
            EXPECT_EQ(kept.error().fault, fault) << path;
        }
    }
    EXPECT_EQ(mode_of(target), 0644u) << "the link's target is untouched";
    if (can_give_away) {
        EXPECT_EQ(mode_of(foreign), 0644u) << "another user's file is untouched";
    }
}

// A service manager that makes the service's user as it starts gives it its data folder as a
// link owned by root to a folder of that user. Each case runs the maker in a child process as
// the service's user: "nobody" when the test runs as root, otherwise the test's own user, for
// whom only the cases that need no root-owned link or foreign folder can be set up.
TEST_F(PrivateFiles, OnlyALinkMadeByRootToAPrivateFolderOfOursStandsForTheFolder) {
    const bool root = ::geteuid() == 0;
    const uid_t service_user = root ? other_user : ::geteuid();
    // mkdtemp made this folder with mode 0700, which would stop "nobody" before it reached any
    // case.
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0) << "the service's user must reach the folders";

    struct Case {
        const char* what;
        uid_t link_owner;
        uid_t folder_owner;
        mode_t folder_mode;
        std::optional<PrivatePathFault> fault;  // none: kept
    };
    // The last case needs an owner that is neither root nor the service's user, hence `other_user
    // + 1`.
    const std::vector<Case> cases = {
        {"root's link to the service's private folder", 0, service_user, 0700, std::nullopt},
        {"root's link to a folder of the service open to others", 0, service_user, 0755, PrivatePathFault::not_a_folder},
        {"root's link to root's private folder", 0, 0, 0700, PrivatePathFault::another_users},
        {"the service's own link to its private folder", service_user, service_user, 0700, PrivatePathFault::not_a_folder},
        {"another user's link to the service's private folder", other_user + 1, service_user, 0700,
         PrivatePathFault::not_a_folder},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An ordinary user can make only entries of its own, which leaves the case of the
        // service's own link.
        const bool needs_root = c.link_owner != ::geteuid() || c.folder_owner != ::geteuid();
        if (needs_root && !root) {
            std::cout << "not run without root (links and folders cannot be given away): " << c.what << "\n";
            continue;
        }
        ++run;
        const fs::path folder = root_ / ("real-" + std::to_string(run));
        const fs::path link = root_ / ("data-" + std::to_string(run));
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        // mkdir's mode is subject to the umask; chmod sets the exact mode of the case.
        ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.folder_owner, c.folder_owner), 0);
        // The target is the bare name, as in data-1 to real-1, and resolves from the folder that
        // holds the link.
        fs::create_directory_symlink(folder.filename(), link);
        // lchown changes the link; chown would follow it and change the owner of the folder.
        ASSERT_EQ(::lchown(link.c_str(), c.link_owner, c.link_owner), 0);

        // The child reports the fault's number, or 100 for a folder kept.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Groups and gid go first, since the process loses the right to change them once the
            // uid is dropped. Setting the real, effective and saved ids together leaves no way
            // back to root.
            if (root && (::setgroups(0, nullptr) != 0 || ::setresgid(service_user, service_user, service_user) != 0 ||
                         ::setresuid(service_user, service_user, service_user) != 0)) {
                ::_exit(101);
            }
            // The child must leave through _exit: if it returned, it would carry on with the test
            // and run TearDown in a second process.
            auto made = make_private_folder(link);
            ::_exit(made ? 100 : static_cast<int>(made.error().fault));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // 101 means that the set-up failed, so it must not be read as an answer from the maker.
        ASSERT_NE(WEXITSTATUS(status), 101) << "could not become the service's user";
        EXPECT_EQ(WEXITSTATUS(status), c.fault ? static_cast<int>(*c.fault) : 100);
        // Also checked for refused cases: the folder open to others must still have 0755.
        EXPECT_EQ(mode_of(folder), c.folder_mode) << "modes are never changed through a link";
        EXPECT_EQ(owner_of(link), c.link_owner);
    }
    // Keeps the test from passing when every case was skipped.
    EXPECT_GT(run, 0);
}

}  // namespace
}  // namespace hushbox::files
