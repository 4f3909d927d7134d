// tor's folders: made ours alone, a name in a shared place that someone else took first (or that
// others could have written into) left alone for a fresh private folder, and copies made private.
#include "platform/tor/state_directory.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <vector>

#include "tests/tor/short_temp_folder.hpp"

namespace hushbox::tor_layer {
namespace {

namespace fs = std::filesystem;

// The uid of "nobody": another user of the machine.
constexpr uid_t other_user = 65534;

// lstat reports on a symbolic link itself, not on its target; the link case below depends on that.
// If the call fails, the zeroed struct is returned and the mode checks fail as well.
struct stat status_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// The mask 07777 takes in the setuid, setgid and sticky bits, so 0700 has to match exactly and not
// just in its permission bits.
void expect_ours_alone(const fs::path& folder) {
    const struct stat info = status_of(folder);
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << folder;
    EXPECT_EQ(info.st_uid, ::geteuid()) << folder;
    EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
}

// With a umask of 0 nothing is filtered out of a requested mode, so 0700 has to come from the
// functions themselves. The umask belongs to the whole process and is put back before the first
// ASSERT, which could leave the test early.
TEST(StateDirectory, PrivateFoldersAreMade0700WhateverTheUmask) {
    testing_support::ShortTempFolder shared;
    const mode_t old_mask = ::umask(0);
    auto made = make_private_directory(shared.path() / "a" / "tor");
    auto claimed = claim_shared_private_directory(shared.path() / "app-1");
    ::umask(old_mask);
    ASSERT_TRUE(made) << made.error();
    expect_ours_alone(shared.path() / "a" / "tor");
    ASSERT_TRUE(claimed) << claimed.error();
    EXPECT_EQ(*claimed, shared.path() / "app-1");
    expect_ours_alone(*claimed);
}

// Claiming succeeds in every case. What differs is the folder returned: the wanted name itself, or
// a new sibling such as "app-1-" plus a suffix, with the prepared entry left untouched.
TEST(StateDirectory, ANameInASharedPlaceIsKeptOnlyWhenItIsOurPrivateFolder) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> prepare;  // puts something at the name first
        bool kept;
    };
    // The mode is set by chmod because mkdir's mode is cut by the umask: with 022, asking for 0777
    // would give 0755 and the case would test something else.
    const auto folder = [](mode_t mode, uid_t owner) {
        return [mode, owner](const fs::path& p) {
            ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(p.c_str(), mode), 0);
            ASSERT_EQ(::chown(p.c_str(), owner, owner), 0);
        };
    };
    const std::vector<Case> cases = {
        {"our 0700 folder", folder(0700, ::geteuid()), true},
        {"our folder open to all", folder(0777, ::geteuid()), false},
        {"our folder open to our group", folder(0770, ::geteuid()), false},
        {"another user's 0700 folder", folder(0700, other_user), false},
        {"a link to our private folder",
         [](const fs::path& p) {
             // The target would pass every check on its own, so a refusal can only be due to the
             // link.
             ASSERT_EQ(::mkdir((p.string() + ".real").c_str(), 0700), 0);
             fs::create_directory_symlink(p.string() + ".real", p);
         },
         false},
        {"a file", [](const fs::path& p) { std::ofstream(p) << "x"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only root may give a folder to another user, so this case is left out for ordinary
        // users.
        if (std::string(c.what).starts_with("another user") && ::geteuid() != 0) {
            std::cout << "not run without root (a folder cannot be given away): " << c.what << "\n";
            continue;
        }
        testing_support::ShortTempFolder shared;
        const fs::path wanted = shared.path() / "app-1";
        c.prepare(wanted);
        // Taken before the claim, so that any change of mode or owner made by it shows up below.
        const struct stat before = status_of(wanted);

        auto claimed = claim_shared_private_directory(wanted);
        ASSERT_TRUE(claimed) << claimed.error();
        expect_ours_alone(*claimed);
        if (c.kept) {
            EXPECT_EQ(*claimed, wanted);
            continue;
        }
        EXPECT_EQ(claimed->parent_path(), wanted.parent_path());
        EXPECT_TRUE(claimed->filename().string().starts_with("app-1-")) << *claimed;
        const struct stat after = status_of(wanted);
        EXPECT_EQ(after.st_mode, before.st_mode) << "the name someone else prepared is left as it was";
        EXPECT_EQ(after.st_uid, before.st_uid);
        // For the link and the file this is false, as status_of does not follow links; only a real
        // folder can be checked for stray contents.
        if (S_ISDIR(after.st_mode)) {
            EXPECT_TRUE(fs::is_empty(wanted));
        }
    }
}

// The sources are deliberately wider than allowed, 0644 and 0664, so copying modes along would
// fail the 0600 check. The lock file must stay behind, because it belongs to the instance using
// the original folder.
TEST(StateDirectory, CopiesOfTorsStateAreOursAlone) {
    testing_support::ShortTempFolder folder;
    const fs::path from = folder.path() / "from";
    fs::create_directories(from / "keys");
    std::ofstream(from / "state") << "state";
    std::ofstream(from / "keys" / "secret") << "key";
    std::ofstream(from / "lock") << "";
    fs::permissions(from / "state", fs::perms(0644));
    fs::permissions(from / "keys" / "secret", fs::perms(0664));

    ASSERT_TRUE(copy_state(from, folder.path() / "to"));
    EXPECT_FALSE(fs::exists(folder.path() / "to" / "lock"));
    expect_ours_alone(folder.path() / "to");
    expect_ours_alone(folder.path() / "to" / "keys");
    for (const fs::path& file : {folder.path() / "to" / "state", folder.path() / "to" / "keys" / "secret"}) {
        EXPECT_EQ(status_of(file).st_mode & 07777, 0600u) << file;
    }
}

}  // namespace
}  // namespace hushbox::tor_layer
