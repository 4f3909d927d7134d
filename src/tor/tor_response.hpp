#pragma once
#include <cstdint>
#include <string>

namespace hushbox {

// The result of one tor_request exchange: the status code and every byte after the head, as text.
struct TorResponse {
    std::uint16_t status = 0;
    std::string body;
};

}  // namespace hushbox
