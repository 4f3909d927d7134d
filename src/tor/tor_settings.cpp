#include "tor/tor_settings.hpp"

#ifdef HUSHBOX_TEST_FLAVOUR
#include <cstdlib>
#include <fstream>
#endif

namespace hushbox::tor {

tor_layer::TorConfig tor_settings(std::string_view app_id) {
    tor_layer::TorConfig settings = tor_layer::default_config(app_id);
#ifdef HUSHBOX_TEST_FLAVOUR
    // The local deployment names a file of torrc lines that point tor at the private test network.
    if (const char* path = std::getenv("HUSHBOX_TEST_TORRC"); path && *path) {
        std::ifstream lines(path);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty()) settings.extra_torrc_lines.push_back(line);
        }
    }
#endif
    return settings;
}

}  // namespace hushbox::tor
