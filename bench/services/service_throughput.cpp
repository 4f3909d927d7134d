// Requests per second of the reference services on loopback, each next to a static JSON
// answer of the same HTTP server measured in the same run:
//   directory lookups with inclusion proofs in a log of 100,000 entries (HTTPS), and relay
//   deliveries with proof-of-work check and a durable write (HTTP), on SQLite and on
//   PostgreSQL served by one and by two processes (each beside SQLite's figure).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "bench/figures.hpp"
#include "bench/services/service_child.hpp"
#include "services/common/http_service.hpp"
#include "services/common/postgres.hpp"
#include "services/directory/http/directory_routes.hpp"
#include "services/directory/store/postgres/postgres_directory_store.hpp"
#include "services/directory/store/sqlite/sqlite_directory_store.hpp"
#include "services/relay/core/delivery_pow.hpp"
#include "services/relay/http/relay_routes.hpp"
#include "services/relay/store/open_store.hpp"

using namespace hushbox;
using namespace hushbox::services;

namespace {

constexpr std::uint64_t kLogEntries = 100000;
constexpr int kClientThreads = 8;  // each on one kept-alive connection
constexpr auto kRunTime = std::chrono::seconds(2);
const std::string kDomain = "bench.test";

using bench::fail;

std::string address_of(std::uint64_t i) { return "user" + std::to_string(i) + "@" + kDomain; }

std::vector<DirectoryLeaf> log_entries() {
    std::vector<DirectoryLeaf> entries;
    for (std::uint64_t i = 0; i < kLogEntries; ++i) {
        // Lookups serve what is stored; the owner's signature is only checked at registration.
        const std::string signature = to_hex(sha256("o" + std::to_string(i))) + to_hex(sha256("w" + std::to_string(i)));
        entries.push_back({address_of(i), to_hex(sha256("s" + std::to_string(i))), to_hex(sha256("r" + std::to_string(i))), 0,
                           signature});
    }
    return entries;
}

SignedTreeHead head_of(const std::vector<DirectoryLeaf>& entries, const Ed25519SigningKey& key) {
    MerkleTree tree;
    for (const DirectoryLeaf& entry : entries) tree.append(leaf_hash(entry));
    return sign_tree_head(key, {tree.size(), tree.root(tree.size())}, 0);
}

void seed_log(SqliteDirectoryStore& store, const Ed25519SigningKey& key) {
    const std::vector<DirectoryLeaf> entries = log_entries();
    const std::vector<Admission> all(entries.size(), Admission::admitted);
    if (auto done = store.append(0, entries, all, head_of(entries, key)); !done) fail(done.error());
}

// Serves in the background; the port comes from the ready file.
class Background {
public:
    Background(HttpService& service, const std::filesystem::path& ready) : thread_([&service] {
        if (auto served = service.run(); !served) fail(served.error());
    }) {
        while (!std::filesystem::exists(ready)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::ifstream(ready) >> port_;
    }
    ~Background() {
        kill(getpid(), SIGTERM);
        thread_.join();
    }
    int port() const { return port_; }

private:
    std::thread thread_;
    int port_ = 0;
};

// Requests per second of `request` over all client threads; `request` answers success.
template <class MakeClient, class Request>
double rate(MakeClient make_client, Request request) {
    std::atomic<std::uint64_t> done = 0;
    std::atomic<bool> failed = false;
    const auto deadline = std::chrono::steady_clock::now() + kRunTime;
    std::vector<std::thread> threads;
    for (int t = 0; t < kClientThreads; ++t) {
        threads.emplace_back([&, t] {
            auto client = make_client();
            for (std::uint64_t i = t; std::chrono::steady_clock::now() < deadline; i += kClientThreads) {
                if (!request(*client, i)) failed = true;
                ++done;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    if (failed) fail("a request failed during the measurement");
    return static_cast<double>(done) / std::chrono::duration<double>(kRunTime).count();
}

void print_row(const char* what, double measured, double baseline) {
    std::printf("%-52s %12.0f %12.0f %8.3f\n", what, measured, baseline, measured / baseline);
    hushbox::bench::record_figure(what, measured, "static answer", baseline, "requests/s");
}

void static_baseline(httplib::Server& server) {
    server.Get("/baseline", [](const httplib::Request&, httplib::Response& response) {
        send_json(response, 200, {{"treeSize", 0}});
    });
}

// Certificates for the directory's listener and its signing key, made once under the folder.
void make_directory_keys(const std::filesystem::path& folder) {
    const auto certs = folder / "certs";
    const std::string make_certs = std::string("bash '") + HUSHBOX_MAKE_CERTS + "' '" + certs.string() + "'";
    if (std::system(make_certs.c_str()) != 0) fail("certificates not made");
    const auto key_file = certs / "signing.pem";
    const std::string make_key = "openssl genpkey -algorithm ed25519 -out '" + key_file.string() + "'";
    if (std::system(make_key.c_str()) != 0) fail("signing key not made");
}

std::unique_ptr<httplib::SSLClient> directory_client(const std::filesystem::path& certs, int port) {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    client->set_ca_cert_path((certs / "ca.crt").c_str());
    client->enable_server_certificate_verification(true);
    client->set_keep_alive(true);
    client->set_tcp_nodelay(true);
    return client;
}

bool lookup_succeeds(httplib::SSLClient& client, std::uint64_t i) {
    const std::uint64_t user = (i * 7919) % kLogEntries;
    auto result = client.Get("/v1/directory/user" + std::to_string(user) + "%40" + kDomain);
    return result && result->status == 200;
}

// Lookups per second on the SQLite log, served in-process.
double bench_directory(const std::filesystem::path& folder) {
    make_directory_keys(folder);
    const auto certs = folder / "certs";
    auto key = Ed25519SigningKey::load(certs / "signing.pem");
    if (!key) fail(key.error());
    auto store = SqliteDirectoryStore::open(folder / "directory" / "directory.sqlite3");
    if (!store) fail(store.error());
    seed_log(**store, *key);
    auto directory = Directory::open(**store, **store, *key);
    if (!directory) fail(directory.error());

    ServerOptions options{"127.0.0.1", 0, 16, 4096, (folder / "directory.ready").string(),
                          TlsFiles{(certs / "server.crt").string(), (certs / "server.key").string()}, true};
    auto service = HttpService::create(options);
    if (!service) fail(service.error());
    BatchSequencer sequencer(**directory, **store, std::chrono::milliseconds(1000));
    auto reserved = ReservedNames::make(kDomain, "");
    if (!reserved) fail(reserved.error());
    RegistrationRules unlimited{std::move(*reserved), RegistrationDifficulty(**directory, std::uint64_t{1} << 40),
                                RateLimiter(std::uint64_t{1} << 40)};
    CheckpointSigner checkpoints(checkpoint_origin(kDomain), *key);
    add_directory_routes((*service)->routes(), **directory, sequencer, checkpoints, kDomain, unlimited, true);
    static_baseline((*service)->routes());
    Background running(**service, options.ready_file);

    auto make_client = [&] { return directory_client(certs, running.port()); };
    const double baseline = rate(make_client, [](httplib::SSLClient& client, std::uint64_t) {
        auto result = client.Get("/baseline");
        return result && result->status == 200;
    });
    const double lookups = rate(make_client, lookup_succeeds);
    print_row("directory lookup with proof, 100,000 entries (HTTPS)", lookups, baseline);
    return lookups;
}

// The same log in PostgreSQL, written as a sequencer would, in a few large statements.
void seed_postgres_log(const std::string& uri, const Ed25519SigningKey& key) {
    auto connection = PostgresConnection::connect(uri, kDirectorySchema);
    if (!connection) fail(connection.error());
    if (auto migrated = migrate_directory_schema(**connection); !migrated) fail(migrated.error());
    const std::vector<DirectoryLeaf> entries = log_entries();
    constexpr std::size_t kRowsPerInsert = 5000;
    for (std::size_t first = 0; first < entries.size(); first += kRowsPerInsert) {
        std::string sql = "INSERT INTO entries (leaf_index, address, signing_public_key, ratchet_public_key, ratchet_epoch, "
                          "signature) VALUES ";
        std::vector<PostgresParam> params;
        for (std::size_t i = first; i < std::min(entries.size(), first + kRowsPerInsert); ++i) {
            const std::size_t n = params.size();
            sql += (i > first ? ",($" : "($") + std::to_string(n + 1) + ",$" + std::to_string(n + 2) + ",$" +
                   std::to_string(n + 3) + ",$" + std::to_string(n + 4) + ",0,$" + std::to_string(n + 5) + ")";
            params.insert(params.end(), {static_cast<std::int64_t>(i), std::string_view(entries[i].address),
                                         std::string_view(entries[i].signing_public_key),
                                         std::string_view(entries[i].ratchet_public_key),
                                         std::string_view(entries[i].signature)});
        }
        if (auto done = (*connection)->run(sql, params); !done) fail(done.error());
    }
    const SignedTreeHead head = head_of(entries, key);
    auto recorded = (*connection)->run("INSERT INTO tree_heads (tree_size, root_hash, sequenced_at) VALUES ($1, $2, 0)",
                                       {static_cast<std::int64_t>(head.head.tree_size),
                                        PostgresBytes{as_view(head.head.root_hash)}});
    if (!recorded) fail(recorded.error());
    PostgresDirectoryStore store(**connection);
    if (auto done = store.record_signed_head(head); !done) fail(done.error());
}

std::vector<std::string> directory_process_arguments(const std::filesystem::path& folder, const std::string& uri) {
    const auto certs = folder / "certs";
    return {"--database", uri, "--mail-domain", kDomain, "--tls-cert", (certs / "server.crt").string(), "--tls-key",
            (certs / "server.key").string(), "--signing-key", (certs / "signing.pem").string(), "--host", "127.0.0.1",
            "--threads", "16"};
}

void print_compared(const char* what, double measured, const char* baseline_name, double baseline, const char* goal) {
    std::printf("%-52s %12.0f %12.0f %8.3f  (baseline: %s; goal %s)\n", what, measured, baseline, measured / baseline,
                baseline_name, goal);
    hushbox::bench::record_figure(what, measured, baseline_name, baseline, "requests/s");
}

// Lookups on the log in PostgreSQL: one directory process, then two sharing the load.
void bench_directory_postgresql(const std::filesystem::path& folder, double sqlite_lookups) {
    const bench::BenchPostgres postgres(folder / "postgres");
    auto key = Ed25519SigningKey::load(folder / "certs" / "signing.pem");
    if (!key) fail(key.error());
    seed_postgres_log(postgres.uri(), *key);
    const auto certs = folder / "certs";
    const auto arguments = directory_process_arguments(folder, postgres.uri());
    double one = 0;
    {
        const bench::ServiceChild only(HUSHBOX_DIRECTORY_BIN, arguments, folder / "directory-0");
        one = rate([&] { return directory_client(certs, only.port()); }, lookup_succeeds);
    }
    double two = 0;
    {
        const bench::ServiceChild first(HUSHBOX_DIRECTORY_BIN, arguments, folder / "directory-1");
        const bench::ServiceChild second(HUSHBOX_DIRECTORY_BIN, arguments, folder / "directory-2");
        std::atomic<int> next = 0;
        two = rate([&] { return directory_client(certs, (next++ % 2 == 0 ? first : second).port()); }, lookup_succeeds);
    }
    print_compared("directory lookup with proof, PostgreSQL, 1 instance", one, "SQLite lookups", sqlite_lookups,
                   "none");
    print_compared("directory lookup with proof, PostgreSQL, 2 instances", two, "1 instance", one, ">= 1.6");
}

// Deliveries are priced at no base: the figure is the relay's work, not the client's search.
constexpr DeliveryPrice kFreeDeliveries{0, std::uint64_t{1} << 50};

std::string solve(const std::string& token, const std::string& blob) {
    const int bits = delivery_bits(kFreeDeliveries, blob.size(), 0);
    for (std::uint64_t counter = 0;; ++counter) {
        if (meets_pow(token, blob, std::to_string(counter), bits)) return std::to_string(counter);
    }
}

// Delivery i to one of eight mailboxes, with a typical sealed-message size; every one a blob of
// its own, since a payload already in its mailbox is not stored again.
std::string delivery_body(std::uint64_t i) {
    const std::string token = to_hex(sha256("mailbox " + std::to_string(i % kClientThreads)));
    std::string blob(2000 + 500 * (i % kClientThreads), static_cast<char>('a' + i % kClientThreads));
    blob.replace(0, 20, std::to_string(10000000000000000000ull + i));
    return nlohmann::json{{"token", token}, {"blob", to_base64(blob)}, {"nonce", solve(token, blob)}}.dump();
}

double bench_relay(const std::filesystem::path& folder) {
    const DatabaseLocation location = SqliteLocation{folder / "relay" / "relay.sqlite3"};
    const StoreLimits limits{std::chrono::hours(1), std::uint64_t{1} << 40, std::uint64_t{1} << 40,
                             std::uint64_t{1} << 40};
    auto store = open_store(location, {limits, 17, std::chrono::minutes(10), 4});
    if (!store) fail(store.error());
    ServerOptions options{"127.0.0.1", 0, 16, 1 << 20, (folder / "relay.ready").string(), std::nullopt, false};
    auto service = HttpService::create(options);
    if (!service) fail(service.error());
    add_relay_routes((*service)->routes(), (*store)->mailboxes(), (*store)->keys(), {256 * 1024, kFreeDeliveries});
    static_baseline((*service)->routes());
    Background running(**service, options.ready_file);

    auto make_client = [&] {
        auto client = std::make_unique<httplib::Client>("127.0.0.1", running.port());
        client->set_keep_alive(true);
        client->set_tcp_nodelay(true);
        return client;
    };
    const double baseline = rate(make_client, [](httplib::Client& client, std::uint64_t) {
        auto result = client.Get("/baseline");
        return result && result->status == 200;
    });
    const double deliveries = rate(make_client, [&](httplib::Client& client, std::uint64_t i) {
        auto result = client.Post("/v1/relay/deliver", delivery_body(i), "application/json");
        return result && result->status == 200;
    });
    print_row("relay delivery, durable write + proof-of-work check", deliveries, baseline);
    return deliveries;
}

// Deliveries per second through one and through two relay instances sharing one PostgreSQL
// server of the benchmark's own; the goal is within 2x of SQLite's figure (ratio >= 0.5).
void bench_relay_postgres(const std::filesystem::path& folder, double sqlite_deliveries) {
    const bench::BenchPostgres postgres(folder / "postgres");
    const char* rows[] = {"relay delivery on PostgreSQL, 1 instance (vs SQLite)",
                          "relay delivery on PostgreSQL, 2 instances (vs SQLite)"};
    for (int instances = 1; instances <= 2; ++instances) {
        // A fresh database for each figure, so both start from empty tables.
        auto admin = PostgresConnection::connect(postgres.uri(), "");
        if (!admin) fail(admin.error());
        if (auto dropped = (*admin)->run_script("DROP SCHEMA IF EXISTS hushbox_relay CASCADE"); !dropped) fail(dropped.error());
        const std::vector<std::string> arguments = {
            "--database", postgres.uri(), "--mailbox-max-bytes", std::to_string(std::uint64_t{1} << 40),
            "--store-max-bytes", std::to_string(std::uint64_t{1} << 50), "--mailbox-deliveries-per-minute", "1000000",
            "--pow-base-bits", "0"};
        std::vector<std::unique_ptr<bench::ServiceChild>> relays;
        for (int i = 0; i < instances; ++i) {
            const auto instance_folder = folder / ("relay-pg-" + std::to_string(instances) + "-" + std::to_string(i));
            relays.push_back(std::make_unique<bench::ServiceChild>(HUSHBOX_RELAY_BIN, arguments, instance_folder));
        }
        std::atomic<int> next_client = 0;
        auto make_client = [&] {
            const int port = relays[next_client++ % relays.size()]->port();
            auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
            client->set_keep_alive(true);
            client->set_tcp_nodelay(true);
            return client;
        };
        const double deliveries = rate(make_client, [&](httplib::Client& client, std::uint64_t i) {
            auto result = client.Post("/v1/relay/deliver", delivery_body(i), "application/json");
            return result && result->status == 200;
        });
        std::printf("%-52s %12.0f %12.0f %8.3f\n", rows[instances - 1], deliveries, sqlite_deliveries,
                    deliveries / sqlite_deliveries);
        hushbox::bench::record_figure(rows[instances - 1], deliveries, "SQLite relay delivery", sqlite_deliveries,
                                      "requests/s");
    }
    std::printf("goal: relay deliveries on PostgreSQL within 2x of SQLite's (ratio >= 0.5)\n");
}

}  // namespace

int main() {
    prepare_signals();
    std::string pattern = (std::filesystem::temp_directory_path() / "hushbox-bench-XXXXXX").string();
    const std::filesystem::path folder = mkdtemp(pattern.data());
    std::printf("reference services on loopback: %d client threads, %lld s per figure, 16 server threads\n",
                kClientThreads, static_cast<long long>(kRunTime.count()));
    std::printf("%-52s %12s %12s %8s\n", "operation", "requests/s", "static/s", "ratio");
    const double sqlite_lookups = bench_directory(folder);
    bench_directory_postgresql(folder, sqlite_lookups);
    const double sqlite_deliveries = bench_relay(folder);
    bench_relay_postgres(folder, sqlite_deliveries);
    std::filesystem::remove_all(folder);
    return 0;
}
