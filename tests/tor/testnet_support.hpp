#pragma once
// What the test network started by tools/testnet/start.sh leaves for its clients.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace hushbox::testing_support {

struct Testnet {
    std::filesystem::path state;
    std::string onion_host;
    std::uint16_t backend_port = 0;
    std::vector<std::string> client_torrc_lines;
};

inline Testnet read_testnet(const std::filesystem::path& state) {
    Testnet testnet{state, {}, 0, {}};
    std::ifstream(state / "onion-hostname") >> testnet.onion_host;
    std::ifstream(state / "backend-port") >> testnet.backend_port;
    std::ifstream lines(state / "client.torrc");
    for (std::string line; std::getline(lines, line);) testnet.client_torrc_lines.push_back(line);
    // Saves each test tor the GeoIP load.
    testnet.client_torrc_lines.push_back("GeoIPFile \"\"");
    testnet.client_torrc_lines.push_back("GeoIPv6File \"\"");
    return testnet;
}

}  // namespace hushbox::testing_support
