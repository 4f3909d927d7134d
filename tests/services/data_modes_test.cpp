// The services' data stay private to their user under the usual umask: the data folder 0700,
// the database and its -wal and -shm files 0600, also when looser ones were left from before.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "tests/services/support/directory_fixture.hpp"
#include "tests/services/support/relay_fixture.hpp"

namespace hushbox::test {
namespace {

mode_t mode_of(const std::filesystem::path& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        ADD_FAILURE() << path << " is missing";
        return 0;
    }
    return status.st_mode & 07777;
}

class UsualUmask {
public:
    UsualUmask() : saved_(umask(022)) {}
    ~UsualUmask() { umask(saved_); }

private:
    mode_t saved_;
};

struct Service {
    std::string name;
    std::string binary;
    std::string database;
    std::function<std::vector<std::string>(const TempFolder&)> arguments;
    std::function<void(int port)> write_something;
};

std::vector<Service> services() {
    return {
        {"relay", HUSHBOX_RELAY_BIN, "relay.sqlite3", [](const TempFolder& folder) { return relay_arguments(folder); },
         [](int port) {
             auto client = relay_client(port);
             EXPECT_EQ(deliver(*client, token_for("modes"), "kept private")->status, 200);
         }},
        {"directory", HUSHBOX_DIRECTORY_BIN, "directory.sqlite3",
         [](const TempFolder& folder) { return directory_arguments(folder); },
         [](int port) {
             auto client = directory_client(port, certs_file("ca.crt"));
             EXPECT_EQ(client->Post(entry_path("modes@" + kMailDomain), registration_body("modes@" + kMailDomain, "modes"),
                                    "application/json")
                           ->status,
                       200);
         }},
    };
}

// Left by an earlier run or made by hand: world-writable folder, world-readable files.
void leave_loose_data(const std::filesystem::path& data, const std::string& database) {
    std::filesystem::create_directory(data);
    chmod(data.c_str(), 0777);
    for (const std::string suffix : {"", "-wal", "-shm"}) {
        const auto file = data / (database + suffix);
        std::ofstream{file};
        chmod(file.c_str(), 0666);
    }
}

TEST(DataModes, FolderAndDatabaseFilesArePrivateWhateverWasThereBefore) {
    UsualUmask usual;
    for (const Service& service : services()) {
        for (const bool loose_before : {false, true}) {
            SCOPED_TRACE(service.name + (loose_before ? " over loose data" : " from nothing"));
            TempFolder folder;
            const auto data = folder.path() / "data";
            if (loose_before) leave_loose_data(data, service.database);
            ServiceProcess process(service.binary, service.arguments(folder), folder.path());
            process.start();
            service.write_something(process.port());
            EXPECT_EQ(mode_of(data), 0700u);
            for (const std::string suffix : {"", "-wal", "-shm"}) {
                EXPECT_EQ(mode_of(data / (service.database + suffix)), 0600u) << suffix;
            }
            EXPECT_EQ(process.stop(), 0);
        }
    }
}

TEST(DataModes, AnotherUsersDataFolderIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs to hand a folder to another user";
    for (const Service& service : services()) {
        SCOPED_TRACE(service.name);
        TempFolder folder;
        const auto data = folder.path() / "data";
        std::filesystem::create_directory(data);
        ASSERT_EQ(chown(data.c_str(), 65534, 65534), 0);
        expect_refused_starts(service.binary, {{service.arguments(folder), "belongs to another user"}}, folder.path());
    }
}

// A data folder that is a link is refused, even one to a private folder of the service's own:
// whoever made the link decides where the data go. Only root's link is trusted (see below), and
// the test's own links are root's when it runs as root, so then the link is handed to another user.
TEST(DataModes, ALinkToAFolderOfOursIsRefused) {
    for (const Service& service : services()) {
        SCOPED_TRACE(service.name);
        TempFolder folder;
        const auto real = folder.path() / "real";
        ASSERT_TRUE(std::filesystem::create_directory(real));
        ASSERT_EQ(chmod(real.c_str(), 0700), 0);
        const auto data = folder.path() / "data";
        std::filesystem::create_directory_symlink(real, data);
        if (geteuid() == 0) {
            ASSERT_EQ(lchown(data.c_str(), 65534, 65534), 0);
        }
        expect_refused_starts(service.binary, {{service.arguments(folder), data.string() + " is not a folder"}},
                              folder.path());
        EXPECT_TRUE(std::filesystem::is_empty(real)) << "nothing is stored through the link";
    }
}

// A service manager that makes the service's user as it starts hands the service its data path as
// a root-owned link to that user's private folder; the service keeps its data there.
TEST(DataModes, ARootOwnedLinkToOurPrivateFolderIsTheDataFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can make a root-owned link";
    UsualUmask usual;
    for (const Service& service : services()) {
        SCOPED_TRACE(service.name);
        TempFolder folder;
        const auto real = folder.path() / "private" / "data";
        std::filesystem::create_directories(real);
        ASSERT_EQ(chmod(real.c_str(), 0700), 0);
        std::filesystem::create_directory_symlink("private/data", folder.path() / "data");
        ServiceProcess process(service.binary, service.arguments(folder), folder.path());
        process.start();
        service.write_something(process.port());
        EXPECT_EQ(mode_of(real / service.database), 0600u);
        EXPECT_EQ(mode_of(real), 0700u);
        EXPECT_EQ(process.stop(), 0);
    }
}

}  // namespace
}  // namespace hushbox::test
