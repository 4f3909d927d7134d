#include "config/content_security_policy.hpp"

namespace hushbox::config {
namespace {

// The deployment's check allows only an https URL or an http onion URL, without credentials.
std::string connect_sources(std::string_view directory_base_url) {
    constexpr std::string_view https = "https://";
    if (!directory_base_url.starts_with(https)) return "'none'";
    const auto path = directory_base_url.find('/', https.size());
    return std::string(directory_base_url.substr(0, path));
}

}  // namespace

std::string content_security_policy(std::string_view directory_base_url) {
    // 'wasm-unsafe-eval' lets the proof-of-work worker compile its WebAssembly module from bytes;
    // it allows no eval of script text.
    return "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self'; style-src 'self'; "
           "font-src 'self'; img-src 'self'; connect-src " +
           connect_sources(directory_base_url) + "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

}  // namespace hushbox::config
