// A full audit of a 100,000-entry log by a fresh witness (the real hushbox-witness binary), in
// entries per second: from its first add-checkpoint (answered 503 while it catches up) to its
// cosignature. The log's tiles are served in-process on loopback over plain HTTP; every leaf is
// owner-signed, so the witness checks every signature as it would on a real log. On SQLite and
// on PostgreSQL.
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.hpp"
#include "bench/services/service_child.hpp"
#include "services/common/directory_leaf.hpp"
#include "services/common/ed25519.hpp"
#include "services/common/http_service.hpp"
#include "services/common/signed_note.hpp"
#include "services/witness/core/merkle_proofs.hpp"

using namespace hushbox;
using namespace hushbox::services;

namespace {

// At 256 entries a tile, 100,000 entries fill 390 tiles (99,840 entries) and leave 160 for a
// partial last one, so the witness has to handle both kinds.
constexpr std::uint64_t kLogEntries = 100000;
constexpr std::uint64_t kTileWidth = 256;
const std::string kDomain = "bench.test";
const std::string kOrigin = kDomain + "/directory";

using bench::fail;

// Runs openssl in a shell, then loads the file it wrote. The path stands in single quotes in that
// command, so it must not contain one. fail must not return, because the last line dereferences
// key.
Ed25519SigningKey make_key(const std::filesystem::path& file) {
    const std::string make_key = "openssl genpkey -algorithm ed25519 -out '" + file.string() + "'";
    if (std::system(make_key.c_str()) != 0) fail("signing key not made");
    auto key = Ed25519SigningKey::load(file);
    if (!key) fail(key.error());
    return std::move(*key);
}

std::string hex_of(const Ed25519PublicKey& key) {
    return to_hex({reinterpret_cast<const char*>(key.data()), key.size()});
}

// The log as tiles: each full entries bundle and level-0 tile, and the partial last ones.
struct TiledLog {
    // Each string holds up to 256 entries back to back, each a two-byte big-endian length followed
    // by the leaf's bytes.
    std::vector<std::string> bundles;
    // The 32-byte leaf hashes of the bundle with the same index, concatenated in entry order.
    std::vector<std::string> hashes;
    Digest root{};
};

// Builds bundles, hashes and root in one pass, so all three describe the same leaves in the same
// order.
TiledLog tiled_log(const Ed25519SigningKey& owner) {
    TiledLog log;
    TreeEdge tree;
    for (std::uint64_t i = 0; i < kLogEntries; ++i) {
        DirectoryLeaf leaf{"user" + std::to_string(i) + "@" + kDomain, hex_of(owner.public_key()),
                           to_hex(sha256("ratchet " + std::to_string(i))), 0, {}};
        // The owner signs the leaf while its signature field is still empty. The signature is then
        // filled in, and the bytes stored and hashed below include it.
        const Ed25519Signature signature = owner.sign(unsigned_leaf_bytes(leaf));
        leaf.signature = to_hex({reinterpret_cast<const char*>(signature.data()), signature.size()});
        const std::string bytes = leaf_bytes(leaf);
        // Both vectors grow together at entries 0, 256, 512 and so on, which keeps their indexes
        // equal. The last pair starts at entry 99,840.
        if (i % kTileWidth == 0) {
            log.bundles.emplace_back();
            log.hashes.emplace_back();
        }
        // A 300-byte leaf gets the prefix 0x01 0x2c. Two bytes limit a leaf to 65,535 bytes.
        log.bundles.back() += std::string{static_cast<char>(bytes.size() >> 8), static_cast<char>(bytes.size() & 0xff)};
        log.bundles.back() += bytes;
        const Digest hash = leaf_hash(bytes);
        log.hashes.back() += as_view(hash);
        tree.append(hash);
    }
    log.root = tree.root();
    return log;
}

// tlog-tiles: "x001/x234/067" is 1234067.
std::uint64_t tile_index(const std::string& path) {
    std::uint64_t index = 0;
    for (char c : path) {
        // The x and slash characters are skipped, so the example grows as 1, then 1234, then
        // 1234067.
        if (c >= '0' && c <= '9') index = index * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return index;
}

// The handler keeps a reference to log and may run on several server threads at once, so log must
// outlive the server and stay unchanged while it serves.
void serve_tiles(httplib::Server& server, const TiledLog& log) {
    // Group 1 picks hashes or entries, group 2 is the tile path and group 3 the optional partial
    // width. The last bundle of this log is entries/390.p/160.
    server.Get(R"(/v1/directory/log/tile/(0|entries)/((?:x\d{3}/)*\d{3})(?:\.p/(\d+))?)",
               [&log](const httplib::Request& request, httplib::Response& response) {
                   const std::uint64_t index = tile_index(request.matches[2].str());
                   const std::uint64_t width = request.matches[3].matched ? std::stoull(request.matches[3].str()) : 256;
                   if (index >= log.bundles.size()) {
                       response.status = 404;
                       return;
                   }
                   if (request.matches[1].str() == "0") {
                       // substr stops at the end of the string, so a width larger than the tile
                       // returns what there is. A width of 160 gives 5,120 bytes.
                       response.set_content(log.hashes[index].substr(0, width * 32), "application/octet-stream");
                       return;
                   }
                   // The bundle's first `width` entries.
                   const std::string& bundle = log.bundles[index];
                   std::size_t at = 0;
                   // Entries differ in length, so the cut for a partial bundle is found by
                   // stepping from prefix to prefix. It ends early if the bundle holds fewer than
                   // width entries.
                   for (std::uint64_t i = 0; i < width && at < bundle.size(); ++i) {
                       // Without the unsigned casts, a byte of 0x80 or more could turn negative
                       // where char is signed and spoil the length.
                       const std::size_t length =
                           static_cast<std::uint8_t>(bundle[at]) << 8 | static_cast<std::uint8_t>(bundle[at + 1]);
                       at += 2 + length;
                   }
                   response.set_content(bundle.substr(0, at), "application/octet-stream");
               });
}

// Entries per second from the first add-checkpoint to the cosignature.
double audit(const std::filesystem::path& folder, const std::string& database, const std::string& tile_url,
             const Ed25519SigningKey& log_key, const std::string& note) {
    std::filesystem::create_directories(folder);
    const auto witness_key = folder / "witness.pem";
    make_key(witness_key);
    bench::ServiceChild witness(HUSHBOX_WITNESS_BIN,
                                {"--name", "witness.bench/w1", "--signing-key", witness_key.string(), "--log-origin",
                                 kOrigin, "--log-public-key", hex_of(log_key.public_key()), "--log-url", tile_url,
                                 "--database", database},
                                folder / "witness");
    httplib::Client client("127.0.0.1", witness.port());
    client.set_read_timeout(std::chrono::seconds(120));
    // A fresh witness has cosigned nothing yet, so the old size is 0 and no consistency proof
    // lines stand before the blank line.
    const std::string body = "old 0\n\n" + note;
    // The clock starts after the witness object is constructed, so the time its constructor takes
    // is not counted.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        auto result = client.Post("/add-checkpoint", body, "text/plain");
        if (!result) fail("witness unreachable");
        if (result->status == 200) break;
        if (result->status != 503) fail("witness answered " + std::to_string(result->status) + ": " + result->body);
        // The limit is tested only after a 503, between attempts, so a request already under way
        // is not cut short.
        if (std::chrono::steady_clock::now() - start > std::chrono::minutes(30)) fail("the audit took over 30 minutes");
        // The pause can add about 20 ms to the result, which is 0.2% of a ten-second audit.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(kLogEntries) / seconds;
}

}  // namespace

int main() {
    prepare_signals();
    std::string pattern = (std::filesystem::temp_directory_path() / "hushbox-bench-XXXXXX").string();
    const std::filesystem::path folder = mkdtemp(pattern.data());
    // Two separate keys: this one signs the checkpoint and is given to the witness, while owner
    // signs every leaf and appears in the leaves themselves.
    const Ed25519SigningKey log_key = make_key(folder / "log.pem");
    const Ed25519SigningKey owner = make_key(folder / "owner.pem");
    const TiledLog log = tiled_log(owner);
    // The checkpoint text is origin, size and base64 root, one per line. The signature covers
    // exactly these bytes, including the last newline.
    const std::string body = kOrigin + "\n" + std::to_string(kLogEntries) + "\n" + to_base64(as_view(log.root)) + "\n";
    const Ed25519Signature signature = log_key.sign(body);
    const std::string note =
        body + "\n" +
        note_signature_line(kOrigin, note_key_id(kOrigin, NoteSignatureType::ed25519, log_key.public_key()),
                            {reinterpret_cast<const char*>(signature.data()), signature.size()});

    httplib::Server server;
    serve_tiles(server, log);
    // Binding before the thread starts makes the port known here, in time for the tile URL.
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) fail("tile server cannot listen");
    std::thread serving([&server] { server.listen_after_bind(); });
    const std::string tile_url = "http://127.0.0.1:" + std::to_string(port) + "/v1/directory/log";

    std::printf("a fresh witness audits a log of %llu owner-signed entries\n",
                static_cast<unsigned long long>(kLogEntries));
    // Both audits use the same log, note and tile server, but each has its own folder, witness key
    // and database, so the second witness starts from nothing too.
    const double on_sqlite =
        audit(folder / "sqlite", "sqlite:" + (folder / "sqlite" / "data" / "witness.sqlite3").string(), tile_url,
              log_key, note);
    std::printf("%-40s %12.0f entries/s\n", "full audit, SQLite", on_sqlite);
    bench::record_figure("witness full audit, SQLite", on_sqlite, "", 0, "entries/s");
    {
        // The inner block destroys this object before its folder is removed at the end of main.
        bench::BenchPostgres postgres(folder / "postgres");
        const double on_postgres = audit(folder / "on-postgres", postgres.uri(), tile_url, log_key, note);
        std::printf("%-40s %12.0f entries/s\n", "full audit, PostgreSQL", on_postgres);
        bench::record_figure("witness full audit, PostgreSQL", on_postgres, "", 0, "entries/s");
    }
    while (!server.is_running()) std::this_thread::yield();
    // Stopping makes listen_after_bind return, without which the join would wait forever.
    server.stop();
    serving.join();
    std::filesystem::remove_all(folder);
    return 0;
}
