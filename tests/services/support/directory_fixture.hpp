#pragma once
// A running directory on a free loopback port with the test certificate and a signing key of
// its own, and the checks a careful client applies to its answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/services/support/http_clients.hpp"
#include "tests/services/support/registration_client.hpp"
#include "tests/services/support/service_process.hpp"

namespace hushbox::test {

inline const std::string kMailDomain = "hushbox.test";

std::string certs_file(const std::string& name);
// The directory's Ed25519 signing key in the folder (PEM, made on first use) and its public
// key as 64 hex digits.
std::string signing_key_file(const TempFolder& folder);
std::string directory_public_key(const TempFolder& folder);
// The per-client limit and the ordinary registration rate are set far beyond what a test
// sends (so the proof of work stays at 16 bits), unless it sets them itself.
std::vector<std::string> directory_arguments(const TempFolder& folder, int batch_interval_ms = 200,
                                             int threads = 16);
// The arguments with the option set to the value, in place of any value it had.
std::vector<std::string> with_option(std::vector<std::string> arguments, const std::string& name,
                                     const std::string& value);
std::string key_hex(const std::string& seed);
std::string entry_path(const std::string& address);

// The entry verifies the way the front end checks it, its leaf hash is the hash of the
// canonical leaf of its own address and keys, and its proof carries the signed head of the
// tree it proves against.
void expect_entry_verifies(const nlohmann::json& entry, const std::string& address, const std::string& public_key);
// The head has exactly the four signed members and its checkpoint, its signature verifies over
// "hushbox tree head v1" || size (8 bytes BE) || root || timestamp (8 bytes BE), and the
// checkpoint is of the same tree.
void expect_head_signed(const nlohmann::json& head, const std::string& public_key);

// The origin of the test directory's checkpoints: "<mail domain>/directory".
inline const std::string kLogOrigin = kMailDomain + "/directory";
// The note is exactly the checkpoint of this tree (origin, size, Base64 root) with one
// signature line, by the origin's key name with the key ID and Ed25519 signature of the signed
// note rules, checked with OpenSSL.
void expect_checkpoint(const std::string& note, std::uint64_t tree_size, const std::string& root,
                       const std::string& public_key);

struct TreeHeadSeen {
    std::uint64_t size;
    std::string root;  // bytes
};
TreeHeadSeen tree_head(httplib::SSLClient& client);
// The directory's consistency proof between two heads verifies.
void expect_consistent(httplib::SSLClient& client, const TreeHeadSeen& older, const TreeHeadSeen& newer);

}  // namespace hushbox::test
