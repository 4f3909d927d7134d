#pragma once
// Checks a delivery body {"token","blob","nonce"} completely before anything is stored.
#include <cstddef>
#include <functional>
#include <string>
#include <variant>

namespace hushbox::services {

struct Delivery {
    std::string token;  // 64 lower-case hex digits
    std::string blob;   // decoded bytes
};

struct DeliveryRefusal {
    int status;  // 400 malformed, 413 blob too large, 422 proof of work not met
    std::string text;
    int needed_bits = 0;  // 422: the leading zero bits this blob needs now
};

// The leading zero bits a blob of this many bytes needs; asked only once the body is well formed.
using RequiredBits = std::function<int(std::size_t blob_bytes)>;

bool is_mailbox_token(const std::string& text);
std::variant<Delivery, DeliveryRefusal> check_delivery(const std::string& body, std::size_t max_blob_bytes,
                                                       const RequiredBits& required_bits);

}  // namespace hushbox::services
