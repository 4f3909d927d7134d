#include "tests/services/support/relay_fixture.hpp"

#include <gtest/gtest.h>

#include "services/common/bytes.hpp"

namespace hushbox::test {

std::vector<std::string> relay_arguments(const TempFolder& folder, std::vector<std::string> limits) {
    std::vector<std::string> arguments{"--data-dir", (folder.path() / "data").string()};
    arguments.insert(arguments.end(), limits.begin(), limits.end());
    return arguments;
}

std::string token_for(const std::string& seed) { return services::to_hex(services::sha256(seed)); }

httplib::Result deliver(httplib::Client& client, const std::string& token, const std::string& blob) {
    return client.Post("/v1/relay/deliver", delivery_body(token, blob, solve_pow(token, blob, 16)), "application/json");
}

std::vector<std::string> poll_frames(httplib::Client& client, const std::string& token) {
    auto result = client.Get("/v1/relay/poll/" + token);
    std::vector<std::string> frames;
    if (!result || result->status != 200) {
        ADD_FAILURE() << "poll failed";
        return frames;
    }
    const nlohmann::json body = json_of(result);
    for (const auto& text : body["blobs"]) {
        auto frame = services::from_base64(text.get<std::string>());
        if (!frame) {
            ADD_FAILURE() << "blob is not Base64";
            continue;
        }
        frames.push_back(*frame);
    }
    return frames;
}

std::string unframe(const std::string& frame) {
    if (frame.size() < 4) {
        ADD_FAILURE() << "frame shorter than 4 bytes";
        return {};
    }
    const auto byte = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(frame[i])); };
    const std::uint32_t length = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
    return frame.substr(4, length);
}

}  // namespace hushbox::test
