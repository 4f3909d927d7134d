#pragma once
// The Content-Security-Policy sent with every response of the app's origin. The page shows text
// from strangers and holds the keys, so it may load nothing but its own files, run no inline or
// injected script, and connect nowhere but to what it calls itself.
#include <string>
#include <string_view>

namespace hushbox::config {

// The policy for a front end built for `directory_base_url`: the page fetches an https directory
// itself, so its origin is the one place it may connect to; an onion directory, like the relay,
// is reached through the shell's command bridge, which is no connection of the page's.
std::string content_security_policy(std::string_view directory_base_url);

}  // namespace hushbox::config
