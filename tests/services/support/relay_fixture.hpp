#pragma once
// A running relay on a free loopback port and helpers to deliver and poll the way a client does.
#include <string>
#include <vector>

#include "tests/services/support/http_clients.hpp"
#include "tests/services/support/relay_owner.hpp"
#include "tests/services/support/service_process.hpp"

namespace hushbox::test {

std::vector<std::string> relay_arguments(const TempFolder& folder, std::vector<std::string> limits = {});
// The mailbox token of owner_for(seed).
std::string token_for(const std::string& seed);
// Delivers with a solved proof of work.
httplib::Result deliver(httplib::Client& client, const std::string& token, const std::string& blob);
// The payload of a frame as the client reads it: its length prefix, then that many bytes.
std::string unframe(const std::string& frame);

}  // namespace hushbox::test
