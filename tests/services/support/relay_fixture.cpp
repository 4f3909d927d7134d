/*
 * Gives each test its own relay process and plays the delivering client against it over HTTP. A
 * test calls start first, which sets both the process and the client that payloads_of relies on.
 * Delivery asks the relay for its difficulty, solves the proof of work and posts the blob; reading
 * back polls the mailbox and strips the length prefix from each frame.
 */
#include "tests/services/support/relay_fixture.hpp"

#include <gtest/gtest.h>

#include "services/common/bytes.hpp"
#include "tests/services/support/postgres_database.hpp"

namespace hushbox::test {

std::vector<std::string> relay_arguments(const TempFolder& folder, std::vector<std::string> limits) {
    std::vector<std::string> arguments{"--data-dir", (folder.path() / "data").string()};
    arguments.insert(arguments.end(), limits.begin(), limits.end());
    for (std::string& argument : database_arguments(folder)) arguments.push_back(std::move(argument));
    return arguments;
}

void RelayTest::start(std::vector<std::string> options) {
    relay = std::make_unique<ServiceProcess>(HUSHBOX_RELAY_BIN, relay_arguments(folder, std::move(options)), folder.path());
    relay->start();
    // A fatal assertion inside the process's own start returns only from that function, so an
    // early exit has to be caught again here before a client is made.
    ASSERT_TRUE(relay->running());
    client = relay_client(relay->port());
}

std::vector<std::string> RelayTest::payloads_of(const MailboxOwner& owner) {
    std::vector<std::string> out;
    for (const auto& frame : poll_frames(*client, owner)) out.push_back(unframe(frame));
    return out;
}

std::string token_for(const std::string& seed) { return owner_for(seed).token; }

int asked_bits(httplib::Client& client, std::size_t blob_bytes) {
    auto result = client.Get("/v1/relay/difficulty?size=" + std::to_string(blob_bytes));
    if (!result || result->status != 200) {
        ADD_FAILURE() << "no difficulty for " << blob_bytes << " bytes: " << (result ? result->body : "no answer");
        return 0;
    }
    return json_of(result).value("bits", 0);
}

httplib::Result deliver(httplib::Client& client, const std::string& token, const std::string& blob) {
    // The difficulty is asked anew for each blob because the request carries its size.
    const std::string nonce = solve_pow(token, blob, asked_bits(client, blob.size()));
    return client.Post("/v1/relay/deliver", delivery_body(token, blob, nonce), "application/json");
}

std::string unframe(const std::string& frame) {
    if (frame.size() < 4) {
        ADD_FAILURE() << "frame shorter than 4 bytes";
        return {};
    }
    // Going through unsigned char keeps bytes from 0x80 up from sign-extending into the length.
    // The prefix is big-endian: 00 00 01 02 means 258 bytes.
    const auto byte = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(frame[i])); };
    const std::uint32_t length = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
    return frame.substr(4, length);
}

}  // namespace hushbox::test
