#pragma once
// A running directory on a free loopback port with the test certificate, and the checks a
// careful client applies to its answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/services/support/http_clients.hpp"
#include "tests/services/support/service_process.hpp"

namespace hushbox::test {

inline const std::string kMailDomain = "hushbox.test";

std::string certs_file(const std::string& name);
std::vector<std::string> directory_arguments(const TempFolder& folder, int batch_interval_ms = 200,
                                             int threads = 16);
std::string key_hex(const std::string& seed);
std::string registration_body(const std::string& signing, const std::string& ratchet, int epoch = 0);
std::string entry_path(const std::string& address);

// The entry verifies the way the front end checks it, and its leaf hash is the hash of the
// canonical leaf of its own address and keys.
void expect_entry_verifies(const nlohmann::json& entry, const std::string& address);

struct TreeHeadSeen {
    std::uint64_t size;
    std::string root;  // bytes
};
TreeHeadSeen tree_head(httplib::SSLClient& client);
// The directory's consistency proof between two heads verifies.
void expect_consistent(httplib::SSLClient& client, const TreeHeadSeen& older, const TreeHeadSeen& newer);

}  // namespace hushbox::test
