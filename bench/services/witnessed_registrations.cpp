// Registrations per second of the real hushbox-directory on SQLite, next to the same directory
// without a witness: with one, every batch waits for a real hushbox-witness (its own key, auditing
// the directory's tiles over HTTPS) to cosign the new checkpoint before its POSTs are answered.
// Many clients register at once over kept-alive HTTPS connections; their owner-signed bodies and
// proofs of work (at the directory's 16-bit price) are made before any timing starts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "bench/figures.hpp"
#include "bench/services/service_child.hpp"
#include "services/common/bytes.hpp"
#include "services/common/ed25519.hpp"
#include "tests/services/support/registration_client.hpp"

using namespace hushbox;
using namespace hushbox::services;

namespace {

const std::string kDomain = "bench.test";
const std::string kWitnessName = "witness.bench.test/registrations";
constexpr int kClients = 128;  // each on one kept-alive connection, one registration in flight
constexpr std::size_t kTimedRegistrations = 2048;
// One registration per client before the clock starts: connections, the first batch and the
// witness's first checkpoint are not what is measured.
constexpr std::size_t kWarmUpRegistrations = kClients;

using bench::fail;

std::string public_key_hex(const std::filesystem::path& key_file) {
    auto key = Ed25519SigningKey::load(key_file);
    if (!key) fail(key.error());
    const Ed25519PublicKey public_key = key->public_key();
    return to_hex({reinterpret_cast<const char*>(public_key.data()), public_key.size()});
}

void make_signing_key(const std::filesystem::path& file) {
    const std::string make_key = "openssl genpkey -algorithm ed25519 -out '" + file.string() + "'";
    if (std::system(make_key.c_str()) != 0) fail("signing key not made");
}

// The witness reads the directory's tiles and the directory asks the witness to cosign, so the
// directory's port is taken from the system first and handed to both.
int free_loopback_port() {
    const int socket_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket_fd < 0 || bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        fail("no free loopback port");
    }
    close(socket_fd);
    return ntohs(address.sin_port);
}

struct Registration {
    std::string path;
    std::string body;
};

// Solved on every core; each directory starts from an empty log, so both runs send the same ones.
std::vector<Registration> prepared_registrations(std::size_t count) {
    std::vector<Registration> registrations(count);
    std::atomic<std::size_t> next = 0;
    std::vector<std::thread> solvers;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
        solvers.emplace_back([&] {
            for (std::size_t i = next++; i < count; i = next++) {
                const std::string address = "bench" + std::to_string(i) + "@" + kDomain;
                registrations[i] = {"/v1/directory/bench" + std::to_string(i) + "%40" + kDomain,
                                    test::registration_body(address, "registration " + std::to_string(i))};
            }
        });
    }
    for (auto& solver : solvers) solver.join();
    return registrations;
}

// Seconds for the clients to register registrations[first, last), every one answered 200.
double register_all(const std::vector<Registration>& registrations, std::size_t first, std::size_t last,
                    const std::filesystem::path& ca_file, int port) {
    std::atomic<std::size_t> next = first;
    std::atomic<bool> failed = false;
    std::vector<std::unique_ptr<httplib::SSLClient>> clients;
    for (int c = 0; c < kClients; ++c) {
        auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
        client->set_ca_cert_path(ca_file.c_str());
        client->enable_server_certificate_verification(true);
        client->set_keep_alive(true);
        client->set_tcp_nodelay(true);
        client->set_read_timeout(60, 0);
        clients.push_back(std::move(client));
    }
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (auto& client : clients) {
        threads.emplace_back([&, client = client.get()] {
            for (std::size_t i = next++; i < last && !failed; i = next++) {
                auto answer = client->Post(registrations[i].path, registrations[i].body, "application/json");
                if (!answer || answer->status != 200) {
                    std::fprintf(stderr, "bench: registration %zu answered %d %s\n", i, answer ? answer->status : 0,
                                 answer ? answer->body.c_str() : httplib::to_string(answer.error()).c_str());
                    failed = true;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    if (failed) fail("a registration failed");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

struct Keys {
    std::filesystem::path certs;
    std::filesystem::path directory_key;
    std::filesystem::path witness_key;
};

std::vector<std::string> directory_arguments(const Keys& keys, const std::filesystem::path& data) {
    return {"--data-dir", data.string(), "--mail-domain", kDomain, "--tls-cert", (keys.certs / "server.crt").string(),
            "--tls-key", (keys.certs / "server.key").string(), "--signing-key", keys.directory_key.string(),
            "--host", "127.0.0.1", "--threads", "256", "--batch-interval-ms", "20",
            "--registrations-per-minute", "1000000", "--ordinary-registrations-per-minute", "1000000"};
}

// Registrations per second of one fresh directory, with a fresh auditing witness or without.
double registrations_per_second(const std::vector<Registration>& registrations, const Keys& keys,
                                const std::filesystem::path& folder, bool witnessed) {
    std::vector<std::string> arguments = directory_arguments(keys, folder / "data");
    const int directory_port = free_loopback_port();
    std::optional<bench::ServiceChild> witness;
    if (witnessed) {
        witness.emplace(HUSHBOX_WITNESS_BIN,
                        std::vector<std::string>{
                            "--name", kWitnessName, "--signing-key", keys.witness_key.string(), "--database",
                            "sqlite:" + (folder / "witness.sqlite3").string(), "--log-origin", kDomain + "/directory",
                            "--log-public-key", public_key_hex(keys.directory_key), "--log-url",
                            "https://127.0.0.1:" + std::to_string(directory_port) + "/v1/directory/log", "--log-ca",
                            (keys.certs / "ca.crt").string()},
                        folder / "witness");
        arguments.insert(arguments.end(), {"--witness", kWitnessName + "=http://127.0.0.1:" +
                                                            std::to_string(witness->port()) + "=" +
                                                            public_key_hex(keys.witness_key)});
    }
    const bench::ServiceChild directory(HUSHBOX_DIRECTORY_BIN, arguments, folder / "directory", directory_port);
    register_all(registrations, 0, kWarmUpRegistrations, keys.certs / "ca.crt", directory.port());
    const double seconds =
        register_all(registrations, kWarmUpRegistrations, registrations.size(), keys.certs / "ca.crt", directory.port());
    return static_cast<double>(registrations.size() - kWarmUpRegistrations) / seconds;
}

}  // namespace

int main() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hushbox-bench-XXXXXX").string();
    const std::filesystem::path folder = mkdtemp(pattern.data());
    const Keys keys{folder / "certs", folder / "directory-signing.pem", folder / "witness-signing.pem"};
    const std::string make_certs = std::string("bash '") + HUSHBOX_MAKE_CERTS + "' '" + keys.certs.string() + "'";
    if (std::system(make_certs.c_str()) != 0) fail("certificates not made");
    make_signing_key(keys.directory_key);
    make_signing_key(keys.witness_key);

    std::printf("registrations on SQLite, HTTPS on loopback: %d clients, %zu timed registrations after %zu, "
                "20 ms batches, proofs of work solved beforehand\n",
                kClients, kTimedRegistrations, kWarmUpRegistrations);
    const std::vector<Registration> registrations = prepared_registrations(kWarmUpRegistrations + kTimedRegistrations);
    const double without = registrations_per_second(registrations, keys, folder / "unwitnessed", false);
    const double with = registrations_per_second(registrations, keys, folder / "witnessed", true);
    const char* figure = "directory registrations, one witness (vs none)";
    std::printf("%-52s %12s %12s %8s\n", "operation", "per second", "no witness", "ratio");
    std::printf("%-52s %12.0f %12.0f %8.3f  (goal >= 0.8)\n", figure, with, without, with / without);
    hushbox::bench::record_figure(figure, with, "no witness", without, "registrations/s");
    std::filesystem::remove_all(folder);
    return 0;
}
