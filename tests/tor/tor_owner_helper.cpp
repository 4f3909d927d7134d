// Bootstraps a Tor client against the test network, prints tor's pid and waits to be
// killed: the test checks that tor does not outlive its owner.
// Usage: tor_owner_helper TESTNET_STATE DATA_DIR RUNTIME_DIR
#include <asio/thread_pool.hpp>

#include <chrono>
#include <iostream>
#include <thread>
#include <unistd.h>

#include "platform/tor/tor_client.hpp"
#include "tests/tor/run_coroutine.hpp"
#include "tests/tor/testnet_support.hpp"

int main(int argc, char** argv) {
    using namespace hushbox;
    if (argc != 4) return 2;
    const auto testnet = testing_support::read_testnet(argv[1]);
    tor_layer::TorSettings config;
    config.data_directory = std::filesystem::path(argv[2]) / "data";
    config.cache_directory = std::filesystem::path(argv[2]) / "cache";
    config.runtime_directory = std::filesystem::path(argv[3]) / ("tor-" + std::to_string(::getpid()));
    config.extra_torrc_lines = testnet.client_torrc_lines;
    asio::thread_pool pool(1);
    auto client = testing_support::run_coroutine(pool.get_executor(), tor_layer::bootstrap(pool.get_executor(), config));
    if (!client) {
        std::cout << "error " << client.error() << std::endl;
        return 1;
    }
    std::cout << (*client)->process_id() << std::endl;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
