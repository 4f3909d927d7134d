#include "tests/services/support/directory_fixture.hpp"

#include <openssl/sha.h>

#include "services/common/bytes.hpp"
#include "tests/services/support/merkle_check.hpp"

namespace hushbox::test {

std::string certs_file(const std::string& name) { return std::string(HUSHBOX_TEST_CERTS) + "/" + name; }

std::vector<std::string> directory_arguments(const TempFolder& folder, int batch_interval_ms, int threads) {
    return {"--data-dir", (folder.path() / "data").string(),   "--mail-domain", kMailDomain,
            "--tls-cert", certs_file("server.crt"),            "--tls-key",     certs_file("server.key"),
            "--batch-interval-ms", std::to_string(batch_interval_ms), "--threads", std::to_string(threads)};
}

std::string key_hex(const std::string& seed) { return services::to_hex(services::sha256(seed)); }

std::string registration_body(const std::string& signing, const std::string& ratchet, int epoch) {
    return nlohmann::ordered_json{{"signingPublicKey", signing}, {"ratchetPublicKey", ratchet}, {"ratchetEpoch", epoch}}
        .dump();
}

std::string entry_path(const std::string& address) { return "/v1/directory/" + encode_component(address); }

void expect_entry_verifies(const nlohmann::json& entry, const std::string& address) {
    ASSERT_TRUE(entry.is_object()) << entry.dump();
    const auto& proof = entry["proof"];
    ASSERT_TRUE(proof["leafIndex"].is_number_unsigned()) << entry.dump();
    ASSERT_TRUE(proof["treeSize"].is_number_unsigned()) << entry.dump();
    const std::string leaf = nlohmann::ordered_json{{"address", address},
                                                    {"signingPublicKey", entry["signingPublicKey"]},
                                                    {"ratchetPublicKey", entry["ratchetPublicKey"]},
                                                    {"ratchetEpoch", entry["ratchetEpoch"]}}
                                 .dump();
    EXPECT_EQ(proof["merkleLeafHash"], services::to_hex(services::sha256_prefixed(0x00, leaf)));
    std::vector<Bytes> path;
    for (const auto& hash : proof["hashes"]) path.push_back(hex_bytes(hash));
    EXPECT_TRUE(verify_inclusion(proof["leafIndex"], proof["treeSize"], hex_bytes(proof["merkleLeafHash"]), path,
                                 hex_bytes(proof["rootHash"])))
        << entry.dump();
}

TreeHeadSeen tree_head(httplib::SSLClient& client) {
    auto body = json_of(client.Get("/v1/directory/tree"));
    return {body["treeSize"].get<std::uint64_t>(), hex_bytes(body["rootHash"])};
}

void expect_consistent(httplib::SSLClient& client, const TreeHeadSeen& older, const TreeHeadSeen& newer) {
    auto body = json_of(client.Get("/v1/directory/consistency?from=" + std::to_string(older.size) +
                                   "&to=" + std::to_string(newer.size)));
    std::vector<Bytes> path;
    for (const auto& hash : body["hashes"]) path.push_back(hex_bytes(hash));
    EXPECT_TRUE(verify_consistency(older.size, newer.size, older.root, newer.root, path))
        << older.size << " to " << newer.size << ": " << body.dump();
}

}  // namespace hushbox::test
