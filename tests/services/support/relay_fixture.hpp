#pragma once
// A running relay on a free loopback port and helpers to deliver and poll the way a client does.
#include <memory>
#include <string>
#include <vector>

#include "tests/services/support/http_clients.hpp"
#include "tests/services/support/relay_owner.hpp"
#include "tests/services/support/service_process.hpp"

namespace hushbox::test {

std::vector<std::string> relay_arguments(const TempFolder& folder, std::vector<std::string> limits = {});

// A test with a relay of its own, started with the options it gives, and a client of it.
class RelayTest : public ::testing::Test {
protected:
    void start(std::vector<std::string> options = {});
    // The payloads of the owner's mailbox, polled page after page.
    std::vector<std::string> payloads_of(const MailboxOwner& owner);

    TempFolder folder;
    std::unique_ptr<ServiceProcess> relay;
    std::unique_ptr<httplib::Client> client;
};
// The mailbox token of owner_for(seed).
std::string token_for(const std::string& seed);
// The leading zero bits the relay asks for a blob of this size now; a test failure (and 0, so
// that the delivery is refused) when it does not say.
int asked_bits(httplib::Client& client, std::size_t blob_bytes);
// Delivers as a client does: asks the difficulty, then sends a proof of work solved to it.
httplib::Result deliver(httplib::Client& client, const std::string& token, const std::string& blob);
// The payload of a frame as the client reads it: its length prefix, then that many bytes.
std::string unframe(const std::string& frame);

}  // namespace hushbox::test
