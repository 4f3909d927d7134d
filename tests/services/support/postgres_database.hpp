#pragma once
// The services' suites run once per storage backend (HUSHBOX_TEST_DATABASE=postgresql selects
// PostgreSQL). On PostgreSQL each test folder gets a database of its own on the server that the
// CTest fixture started; tests that stop the database start a server of their own.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/services/support/service_process.hpp"

namespace hushbox::test {

bool on_postgresql();
// "--database URI" for the folder's data on PostgreSQL (made on first use); nothing on SQLite,
// where the service keeps its file in the data folder.
std::vector<std::string> database_arguments(const TempFolder& folder);

// A PostgreSQL server in a folder of its own, removed at the end.
class PostgresServer {
public:
    PostgresServer();
    ~PostgresServer();
    void start();
    void stop();
    // The URI of a database on this server, made on first use.
    std::string uri(const std::string& database);

private:
    TempFolder state_;
};

}  // namespace hushbox::test
