/*
 * Prepares the files and arguments a directory process is started with, and checks what it answers
 * from the outside. The signing key made for a folder is both passed to the process and read back
 * for its public half, against which heads and checkpoints are verified. An entry is followed from
 * its owner's signature through the leaf hash and inclusion path to a root, and from there to the
 * signed head and its checkpoint note. Tree heads taken at two moments can be compared for
 * consistency.
 */
#include "tests/services/support/directory_fixture.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cstdio>

#include "services/common/bytes.hpp"
#include "tests/services/support/merkle_check.hpp"
#include "tests/services/support/postgres_database.hpp"

namespace hushbox::test {
namespace {

// Eight bytes, most significant first, as the signed tree head holds its size and timestamp.
std::string big_endian(std::uint64_t value) {
    std::string out;
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
    return out;
}

// Standard Base64 with padding, through OpenSSL rather than the services' own coder.
std::string base64(const std::string& bytes) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes. A 32-byte root needs 44 + 1; the resize below drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// Returns an empty string for malformed text, which the caller notices by the length.
std::string unbase64(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) return {};
    std::string out(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0) return {};
    // EVP_DecodeBlock keeps the bytes the padding stands for.
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    // A checkpoint's 68 bytes arrive as 92 characters ending in one equals sign: 69 bytes are
    // decoded and one is taken off.
    out.resize(static_cast<std::size_t>(length) - padding);
    return out;
}

// Returns null if the file can't be opened or parsed. The caller owns the key and frees it.
EVP_PKEY* read_key(const std::string& file) {
    std::FILE* in = std::fopen(file.c_str(), "r");
    if (in == nullptr) return nullptr;
    EVP_PKEY* key = PEM_read_PrivateKey(in, nullptr, nullptr, nullptr);
    std::fclose(in);
    return key;
}

}  // namespace

std::string certs_file(const std::string& name) { return std::string(HUSHBOX_TEST_CERTS) + "/" + name; }

std::string signing_key_file(const TempFolder& folder) {
    const std::string file = (folder.path() / "signing.pem").string();
    // A folder keeps one key for its lifetime, so the arguments, the public key and a restarted
    // process all agree on it.
    if (std::filesystem::exists(file)) return file;
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    std::FILE* out = std::fopen(file.c_str(), "w");
    const bool written = key != nullptr && out != nullptr &&
                         PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // The stream is closed before the path is returned, so that buffered bytes reach the file
    // before anyone reads it.
    if (out != nullptr) std::fclose(out);
    EVP_PKEY_free(key);
    chmod(file.c_str(), 0600);
    EXPECT_TRUE(written) << "signing key not made";
    return file;
}

std::string directory_public_key(const TempFolder& folder) {
    EVP_PKEY* key = read_key(signing_key_file(folder));
    unsigned char raw[32];
    std::size_t length = sizeof raw;
    const bool ok = key != nullptr && EVP_PKEY_get_raw_public_key(key, raw, &length) == 1;
    EVP_PKEY_free(key);
    EXPECT_TRUE(ok) << "signing key unreadable";
    return ok ? services::to_hex(std::string_view(reinterpret_cast<const char*>(raw), length)) : "";
}

std::vector<std::string> directory_arguments(const TempFolder& folder, int batch_interval_ms, int threads) {
    // Options stand as name and value pairs, which with_option relies on when it steps through
    // them; anything appended must keep to that. The registration rates are set high so that tests
    // registering many addresses don't run into them.
    std::vector<std::string> arguments = {"--data-dir", (folder.path() / "data").string(),   "--mail-domain", kMailDomain,
            "--tls-cert", certs_file("server.crt"),            "--tls-key",     certs_file("server.key"),
            "--signing-key", signing_key_file(folder),
            "--batch-interval-ms", std::to_string(batch_interval_ms), "--threads", std::to_string(threads),
            "--registrations-per-minute", "100000", "--ordinary-registrations-per-minute", "100000"};
    for (std::string& argument : database_arguments(folder)) arguments.push_back(std::move(argument));
    return arguments;
}

std::vector<std::string> with_option(std::vector<std::string> arguments, const std::string& name,
                                     const std::string& value) {
    // Looks at names only, stepping by two, so a value that happens to equal the name is not
    // mistaken for it. The first match is replaced in place; without one the pair is appended.
    for (std::size_t i = 0; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == name) {
            arguments[i + 1] = value;
            return arguments;
        }
    }
    arguments.insert(arguments.end(), {name, value});
    return arguments;
}

std::string key_hex(const std::string& seed) { return services::to_hex(services::sha256(seed)); }

std::string entry_path(const std::string& address) { return "/v1/directory/" + encode_component(address); }

// A failed ASSERT here leaves only this function, and the calling test carries on. This holds for
// the other void helpers too.
void expect_head_signed(const nlohmann::json& head, const std::string& public_key) {
    ASSERT_TRUE(head.is_object()) << head.dump();
    // Exactly treeSize, timestamp, rootHash, signature and checkpoint; a member added to the head
    // fails here until this count is changed.
    EXPECT_EQ(head.size(), 5u) << head.dump();
    ASSERT_TRUE(head["treeSize"].is_number_unsigned()) << head.dump();
    ASSERT_TRUE(head["timestamp"].is_number_unsigned()) << head.dump();
    ASSERT_TRUE(head["rootHash"].is_string() && head["signature"].is_string()) << head.dump();
    const std::string signature = head["signature"];
    EXPECT_TRUE(services::is_lower_hex(signature, 128)) << signature;
    const Bytes root = hex_bytes(head["rootHash"]);
    ASSERT_EQ(root.size(), 32u);
    // The root goes in as 32 raw bytes, not as the hex of the JSON. With the 20-byte label and two
    // 8-byte numbers that makes 68 bytes.
    const std::string signed_bytes = "hushbox tree head v1" + big_endian(head["treeSize"].get<std::uint64_t>()) +
                                     root + big_endian(head["timestamp"].get<std::uint64_t>());
    ASSERT_EQ(signed_bytes.size(), 20u + 8 + 32 + 8);
    EXPECT_TRUE(ed25519_verifies(public_key, signed_bytes, signature)) << head.dump();
    ASSERT_TRUE(head["checkpoint"].is_string()) << head.dump();
    expect_checkpoint(head["checkpoint"], head["treeSize"], root, public_key);
}

void expect_checkpoint(const std::string& note, std::uint64_t tree_size, const std::string& root,
                       const std::string& public_key) {
    // Three lines, each with its newline. The signature covers these newlines but not the empty
    // line that separates the body from the signature line.
    const std::string body = kLogOrigin + "\n" + std::to_string(tree_size) + "\n" + base64(root) + "\n";
    const std::string line_start = "\xE2\x80\x94 " + kLogOrigin + " ";  // an em dash, the key name
    ASSERT_TRUE(note.starts_with(body + "\n" + line_start) && note.ends_with("\n")) << note;
    // Skips the body, the separating newline and the start of the signature line, and leaves off
    // the final newline. The check above ensures that these parts are present, so the count can't
    // go below zero. A second signature line would end up in this text and fail to decode to the
    // expected size.
    const std::string blob = unbase64(note.substr(body.size() + 1 + line_start.size(),
                                                  note.size() - body.size() - 1 - line_start.size() - 1));
    ASSERT_EQ(blob.size(), 4u + 64) << note;
    const Bytes key = hex_bytes(public_key);
    // Eight hex digits are the first four bytes of the hash over the key name, a newline, the byte
    // 01 and the raw public key. The blob starts with these four bytes, and the 64-byte signature
    // follows.
    const Bytes key_id = services::to_hex(services::sha256(kLogOrigin + "\n\x01" + key)).substr(0, 8);
    EXPECT_EQ(services::to_hex(blob.substr(0, 4)), key_id) << note;
    EXPECT_TRUE(ed25519_verifies(public_key, body, services::to_hex(blob.substr(4)))) << note;
}

void expect_entry_verifies(const nlohmann::json& entry, const std::string& address, const std::string& public_key) {
    ASSERT_TRUE(entry.is_object()) << entry.dump();
    const auto& proof = entry["proof"];
    ASSERT_TRUE(proof["leafIndex"].is_number_unsigned()) << entry.dump();
    ASSERT_TRUE(proof["treeSize"].is_number_unsigned()) << entry.dump();
    // Rebuilt from the entry's own members and the address asked for, so an answer for another
    // address fails the signature. No dayKeys member is added, so this fits entries registered
    // without one.
    const std::string unsigned_leaf = leaf_bytes(address, entry["signingPublicKey"], entry["ratchetPublicKey"],
                                                 entry["ratchetEpoch"].get<std::uint64_t>());
    // The owner's signature of the unsigned bytes is the logged leaf's last member.
    ASSERT_TRUE(entry["signature"].is_string()) << entry.dump();
    EXPECT_TRUE(ed25519_verifies(entry["signingPublicKey"], unsigned_leaf, entry["signature"])) << entry.dump();
    const std::string leaf = signed_leaf_bytes(unsigned_leaf, entry["signature"]);
    // The 00 prefix marks a leaf in the Merkle tree, which keeps an inner node's hash from passing
    // as a leaf's.
    EXPECT_EQ(proof["merkleLeafHash"], services::to_hex(services::sha256_prefixed(0x00, leaf)));
    std::vector<Bytes> path;
    for (const auto& hash : proof["hashes"]) path.push_back(hex_bytes(hash));
    EXPECT_TRUE(verify_inclusion(proof["leafIndex"], proof["treeSize"], hex_bytes(proof["merkleLeafHash"]), path,
                                 hex_bytes(proof["rootHash"])))
        << entry.dump();
    const auto& head = proof["signedTreeHead"];
    // Ties the inclusion proof to the head. Without these two checks a valid path to a root that
    // nobody signed would pass.
    EXPECT_EQ(head["treeSize"], proof["treeSize"]) << entry.dump();
    EXPECT_EQ(head["rootHash"], proof["rootHash"]) << entry.dump();
    expect_head_signed(head, public_key);
}

// Reads size and root without checking the signature; expect_head_signed does that.
TreeHeadSeen tree_head(httplib::SSLClient& client) {
    auto body = json_of(client.Get("/v1/directory/tree"));
    return {body["treeSize"].get<std::uint64_t>(), hex_bytes(body["rootHash"])};
}

// Shows that the newer tree only appended to the older one. The older head must come first, as its
// size is the start of the requested range.
void expect_consistent(httplib::SSLClient& client, const TreeHeadSeen& older, const TreeHeadSeen& newer) {
    auto body = json_of(client.Get("/v1/directory/consistency?from=" + std::to_string(older.size) +
                                   "&to=" + std::to_string(newer.size)));
    std::vector<Bytes> path;
    for (const auto& hash : body["hashes"]) path.push_back(hex_bytes(hash));
    EXPECT_TRUE(verify_consistency(older.size, newer.size, older.root, newer.root, path))
        << older.size << " to " << newer.size << ": " << body.dump();
}

}  // namespace hushbox::test
