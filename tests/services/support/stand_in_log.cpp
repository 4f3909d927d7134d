/*
 * Keeps a Merkle tree log in memory, serves its leaves and leaf hashes as tiles over loopback
 * HTTP, and issues signed checkpoints and consistency proofs for it. Appending stores a leaf
 * beside its hash; roots and proofs are computed from those hashes, while tiles are built from the
 * leaves and any replacements set for them. A test can therefore make the served data disagree
 * with the signed root. The HTTP handler runs on the server's side and shares the data with the
 * test's calls under mutex_, which the recursive hash helpers expect to be held already.
 */
#include "tests/services/support/stand_in_log.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <bit>
#include <stdexcept>

#include "tests/services/support/merkle_check.hpp"
#include "tests/services/support/registration_client.hpp"

namespace hushbox::test {
namespace {

constexpr std::uint64_t kTileWidth = 256;

// The leading zero byte marks a leaf, so that a leaf hash cannot be passed off as the hash of an
// inner node. It is built by count because a "\0" literal would convert to an empty string.
std::string leaf_hash_of(const std::string& leaf) { return test_sha256(std::string(1, '\0') + leaf); }

// Turns a key seed of any length into the 32 bytes an Ed25519 private key needs.
std::string seed_of(const std::string& key_seed) { return test_sha256("log key " + key_seed); }

// The tile index from tlog-tiles' "x001/x234/067".
std::uint64_t tile_index(const std::string& path) {
    std::uint64_t index = 0;
    for (char c : path) {
        // Letters and slashes are skipped, so the groups run together into one decimal number: the
        // path above gives 1234067.
        if (c >= '0' && c <= '9') index = index * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return index;
}

}  // namespace

std::string test_sha256(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string test_unbase64(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) return {};
    std::string out(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) return {};
    // EVP_DecodeBlock keeps the bytes the padding stands for.
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    // "TQ==" decodes to three bytes, of which the two for the padding are cut, leaving "M".
    out.resize(static_cast<std::size_t>(length) - padding);
    return out;
}

std::string test_base64(const std::string& bytes) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock appends: 4 bytes need 8 + 1. The resize below drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string signed_note(const std::string& text, const std::string& key_name, const std::string& key_seed) {
    const std::string seed = seed_of(key_seed);
    // The key id is the first four bytes of a hash over the name, a newline, the algorithm byte 1
    // for Ed25519 and the raw public key.
    const std::string key_id =
        test_sha256(key_name + "\n\x01" + hex_bytes(signing_public_hex(seed))).substr(0, 4);
    const std::string signature = hex_bytes(sign_hex(seed, text));
    // The text must end with its own newline, so that the one added here forms the blank line
    // before the signature line. That line starts with an em dash in UTF-8 and carries 4 + 64
    // bytes, 92 characters in Base64.
    return text + "\n\xe2\x80\x94 " + key_name + " " + test_base64(key_id + signature) + "\n";
}

std::string add_checkpoint_body(std::uint64_t old_size, const std::vector<std::string>& proof,
                                const std::string& note) {
    // With no proof hashes the old size is followed directly by the blank line that separates it
    // from the note.
    std::string body = "old " + std::to_string(old_size) + "\n";
    for (const std::string& hash : proof) body += test_base64(hash) + "\n";
    return body + "\n" + note;
}

std::string leaf_signed_by(const std::string& address, const std::string& signing_hex, const std::string& ratchet_hex,
                           const std::string& signing_seed) {
    // The signing seed is independent of the key named in the leaf, so a leaf signed by a
    // different key can be made as well.
    const std::string unsigned_leaf = leaf_bytes(address, signing_hex, ratchet_hex, 0);
    return signed_leaf_bytes(unsigned_leaf, sign_hex(signing_seed, unsigned_leaf));
}

std::string owner_signed_leaf(const std::string& address, const std::string& seed) {
    const ClientKeys keys = client_keys(seed);
    return leaf_signed_by(address, keys.signing_public_hex, keys.ratchet_public_hex, keys.signing_seed);
}

StandInLog::StandInLog(std::string origin, std::string key_seed)
    : origin_(std::move(origin)), seed_(std::move(key_seed)) {
    // The groups are the kind of tile (level 0 hashes or entry bundles), its index in groups of
    // three digits, and the optional width of a partial tile.
    server_.Get(R"(/v1/directory/log/tile/(0|entries)/((?:x\d{3}/)*\d{3})(?:\.p/(\d+))?)",
                [this](const httplib::Request& request, httplib::Response& response) {
                    const bool entries = request.matches[1].str() == "entries";
                    const std::uint64_t index = tile_index(request.matches[2].str());
                    const std::uint64_t width =
                        request.matches[3].matched ? std::stoull(request.matches[3].str()) : kTileWidth;
                    std::lock_guard guard(mutex_);
                    const std::uint64_t first = index * kTileWidth;
                    // A tile is served only when the log fills the whole width asked for. With 300
                    // leaves, tile 1 starts at 256: a full one would need 512 leaves and gets 404,
                    // while width 44 ends exactly at 300.
                    if (width == 0 || width > kTileWidth || first + width > leaves_.size()) {
                        response.status = 404;
                        return;
                    }
                    std::string out;
                    for (std::uint64_t i = first; i < first + width; ++i) {
                        const auto instead = served_instead_.find(i);
                        // A replacement affects both kinds of tile, so bundle and hashes agree
                        // with each other but no longer with the root, which comes from
                        // leaf_hashes_.
                        const std::string& leaf = instead == served_instead_.end() ? leaves_[i] : instead->second;
                        if (entries) {
                            // Each entry follows its length in two big-endian bytes, 300 being 01
                            // 2c, so a leaf must stay below 65536 bytes.
                            out.push_back(static_cast<char>(leaf.size() >> 8));
                            out.push_back(static_cast<char>(leaf.size() & 0xff));
                            out += leaf;
                        } else {
                            out += leaf_hash_of(leaf);
                        }
                    }
                    ++tiles_served_;
                    // The extra bytes stand where the first length belongs and read as 65535,
                    // which shifts all that follows.
                    if (entries && misshapen_bundles_) out = std::string("\xff\xff", 2) + out;
                    response.set_content(out, "application/octet-stream");
                });
    // Binding here rather than on the thread makes the port known before tile_url can be called.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("stand-in log cannot listen");
    // Bound and listening already: connections wait in the backlog until the thread accepts them.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
}

StandInLog::~StandInLog() {
    // A stop before the thread has begun to listen would be lost, and the join would wait forever.
    while (!server_.is_running()) std::this_thread::yield();
    server_.stop();
    thread_.join();
}

void StandInLog::append(const std::string& leaf) {
    std::lock_guard guard(mutex_);
    // Both vectors grow under one lock, so an index means the same leaf in each.
    leaves_.push_back(leaf);
    leaf_hashes_.push_back(leaf_hash_of(leaf));
}

void StandInLog::serve_instead(std::uint64_t index, const std::string& leaf) {
    std::lock_guard guard(mutex_);
    served_instead_[index] = leaf;
}

void StandInLog::serve_misshapen_bundles(bool misshapen) {
    std::lock_guard guard(mutex_);
    misshapen_bundles_ = misshapen;
}

std::uint64_t StandInLog::size() const {
    std::lock_guard guard(mutex_);
    return leaves_.size();
}

std::size_t StandInLog::tiles_served() const {
    std::lock_guard guard(mutex_);
    return tiles_served_;
}

// RFC 9162 §2.1.1: MTH of a range, split at the largest power of two below its length.
std::string StandInLog::hash_of(std::uint64_t begin, std::uint64_t end) const {
    // The caller holds mutex_ and keeps `end` within the log. An empty range hashes the empty
    // string, the root of an empty tree.
    if (end == begin) return test_sha256("");
    if (end - begin == 1) return leaf_hashes_[begin];
    // Subtracting one keeps the split strictly below the length: 7 leaves split into 4 and 3, and
    // 8 into 4 and 4 rather than 8 and 0.
    const std::uint64_t k = std::bit_floor(end - begin - 1);
    return node_hash(hash_of(begin, begin + k), hash_of(begin + k, end));
}

std::string StandInLog::root(std::uint64_t size) const {
    std::lock_guard guard(mutex_);
    return hash_of(0, size);
}

// Takes no lock itself, as root does so.
std::string StandInLog::checkpoint(std::uint64_t size) const { return checkpoint_with_root(size, root(size)); }

std::string StandInLog::checkpoint_with_root(std::uint64_t size, const std::string& root) const {
    // Signs whatever root it is given, so a checkpoint can vouch for a root the log does not have.
    return signed_note(origin_ + "\n" + std::to_string(size) + "\n" + test_base64(root) + "\n", origin_, seed_);
}

// RFC 9162 §2.1.4.1: SUBPROOF.
void StandInLog::subproof(std::uint64_t older, std::uint64_t begin, std::uint64_t end, bool whole,
                          std::vector<std::string>& out) const {
    const std::uint64_t n = end - begin;
    if (older == n) {
        // While `whole` holds, this range is the entire older tree, whose root the verifier
        // already has, so its hash is left out.
        if (!whole) out.push_back(hash_of(begin, end));
        return;
    }
    const std::uint64_t k = std::bit_floor(n - 1);
    if (older <= k) {
        subproof(older, begin, begin + k, whole, out);
        out.push_back(hash_of(begin + k, end));
    } else {
        // To the right of a split the range is only part of the older tree, so its hash has to be
        // included. From 3 to 7 leaves the proof is the hashes of leaf 2, leaf 3, leaves 0-1 and
        // leaves 4-6, in that order.
        subproof(older - k, begin + k, end, false, out);
        out.push_back(hash_of(begin, begin + k));
    }
}

std::vector<std::string> StandInLog::consistency_proof(std::uint64_t older, std::uint64_t newer) const {
    std::lock_guard guard(mutex_);
    std::vector<std::string> proof;
    // An older size of zero, or one not below the newer, gives an empty proof.
    if (older > 0 && older < newer) subproof(older, 0, newer, true, proof);
    return proof;
}

// Goes through the same seed_of as signed_note, so this key verifies the log's checkpoints.
std::string StandInLog::public_key_hex() const { return signing_public_hex(seed_of(seed_)); }

std::string StandInLog::tile_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/directory/log"; }

}  // namespace hushbox::test
