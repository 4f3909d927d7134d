/*
 * Provides PostgreSQL databases for the tests, either on a server shared through a fixed state
 * folder or on one a PostgresServer owns. A shell script starts, stops and removes servers, and
 * the state folder is what ties its calls together. Both routes meet in made_database, which needs
 * a running server because it connects to create the database.
 */
#include "tests/services/support/postgres_database.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include "services/common/postgres.hpp"

namespace hushbox::test {
namespace {

std::string server_script() { return std::string(HUSHBOX_SOURCE_DIR) + "/tools/postgres/server.sh"; }

void run_script(const std::string& command, const std::filesystem::path& state) {
    const std::string line = "bash '" + server_script() + "' " + command + " '" + state.string() + "'";
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

std::string socket_folder(const std::filesystem::path& state) {
    // The first line of this file names the folder whose run subfolder holds the server's socket.
    std::ifstream home(state / "home");
    std::string folder;
    std::getline(home, folder);
    return folder + "/run";
}

std::string uri_on(const std::filesystem::path& state, const std::string& database) {
    // A host that begins with a slash makes libpq use the Unix socket in that folder instead of
    // TCP.
    return "postgresql:///" + database + "?host=" + socket_folder(state) + "&user=hushbox";
}

// Databases are made through the server's own "postgres" database; a name already there is reused.
std::string made_database(const std::filesystem::path& state, const std::string& database) {
    auto admin = services::PostgresConnection::connect(uri_on(state, "postgres"), "");
    EXPECT_TRUE(admin) << (admin ? "" : admin.error());
    if (!admin) return uri_on(state, database);
    auto found = (*admin)->run("SELECT 1 FROM pg_database WHERE datname = $1", {std::string_view(database)});
    EXPECT_TRUE(found) << (found ? "" : found.error());
    if (found && found->size() == 0) {
        // CREATE DATABASE takes no query parameters, so the name is put in as a quoted identifier
        // and must not contain a double quote.
        auto made = (*admin)->run("CREATE DATABASE \"" + database + "\"");
        EXPECT_TRUE(made) << (made ? "" : made.error());
    }
    return uri_on(state, database);
}

}  // namespace

bool on_postgresql() {
    const char* backend = std::getenv("HUSHBOX_TEST_DATABASE");
    return backend && std::string(backend) == "postgresql";
}

std::vector<std::string> database_arguments(const TempFolder& folder) {
    if (!on_postgresql()) return {};
    std::string name = "t_" + folder.path().filename().string();
    // Leaves only letters, digits and underscores, which need no escaping in SQL or the URI:
    // Run-A1 becomes t_run_a1.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
        return std::isalnum(c) ? char(std::tolower(c)) : '_';
    });
    return {"--database", made_database(HUSHBOX_TEST_POSTGRES_STATE, name)};
}

PostgresServer::PostgresServer() { start(); }

// The body runs before state_ is destroyed, so the script still gets a valid path.
PostgresServer::~PostgresServer() { run_script("remove", state_.path()); }

void PostgresServer::start() { run_script("start", state_.path()); }

void PostgresServer::stop() { run_script("stop", state_.path()); }

std::string PostgresServer::uri(const std::string& database) { return made_database(state_.path(), database); }

}  // namespace hushbox::test
