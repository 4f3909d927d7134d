#pragma once
// A log for the witness's tests, written here with its own Ed25519 key: it keeps leaves, signs
// checkpoints of any of its sizes as signed notes, proves consistency, and serves its entries
// bundles and level-0 tiles over plain HTTP on a loopback port. Its tree is computed here from
// RFC 9162, apart from the services' code. It can serve a leaf other than the one it signed.
#include <httplib.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hushbox::test {

class StandInLog {
public:
    explicit StandInLog(std::string origin = "hushbox.test/directory", std::string key_seed = "stand-in log");
    ~StandInLog();

    void append(const std::string& leaf);
    // The tiles show `leaf` at `index` from now on; checkpoints keep the one appended.
    void serve_instead(std::uint64_t index, const std::string& leaf);
    // Entries bundles that claim a leaf longer than the bytes that follow, until set back.
    void serve_misshapen_bundles(bool misshapen);
    std::uint64_t size() const;

    std::string root(std::uint64_t size) const;  // 32 bytes
    // "<origin>\n<size>\n<Base64 root>\n" and the log's signature line: the checkpoint note.
    std::string checkpoint(std::uint64_t size) const;
    std::string checkpoint_with_root(std::uint64_t size, const std::string& root) const;
    std::vector<std::string> consistency_proof(std::uint64_t older, std::uint64_t newer) const;

    std::string public_key_hex() const;
    std::string tile_url() const;  // the tile prefix: http://127.0.0.1:PORT/v1/directory/log
    // Tiles the log has served.
    std::size_t tiles_served() const;

private:
    std::string hash_of(std::uint64_t begin, std::uint64_t end) const;  // MTH of leaves [begin, end)
    void subproof(std::uint64_t older, std::uint64_t begin, std::uint64_t end, bool whole,
                  std::vector<std::string>& out) const;

    const std::string origin_;
    const std::string seed_;
    mutable std::mutex mutex_;
    std::vector<std::string> leaves_;
    std::vector<std::string> leaf_hashes_;
    std::map<std::uint64_t, std::string> served_instead_;
    bool misshapen_bundles_ = false;
    std::size_t tiles_served_ = 0;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// A signed note of the text, by the key of the seed under the key name (signed-note Ed25519).
std::string signed_note(const std::string& text, const std::string& key_name, const std::string& key_seed);
// The add-checkpoint body: "old N", the proof in Base64 a line, an empty line, the note.
std::string add_checkpoint_body(std::uint64_t old_size, const std::vector<std::string>& proof, const std::string& note);
// A leaf registered by its owner, the keys made from the seed, signed by the owner.
std::string owner_signed_leaf(const std::string& address, const std::string& seed);
// The same with the given public keys in hex, signed by the signing seed's key.
std::string leaf_signed_by(const std::string& address, const std::string& signing_hex, const std::string& ratchet_hex,
                           const std::string& signing_seed);
// Standard Base64 and SHA-256 through OpenSSL, apart from the services' own.
std::string test_base64(const std::string& bytes);
std::string test_unbase64(const std::string& text);  // empty for a text that is not Base64
std::string test_sha256(const std::string& bytes);

}  // namespace hushbox::test
