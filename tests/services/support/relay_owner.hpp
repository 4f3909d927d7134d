#pragma once
// A mailbox owner as a client is one: an X25519 ratchet key pair, its token, and the proof
// that opens owner polls and deletions (key agreement with the relay's challenge key, HKDF,
// HMAC), computed here on OpenSSL's own HKDF interface apart from the relay's.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace hushbox::test {

struct MailboxOwner {
    std::string private_key;  // raw 32 bytes
    std::string public_key;   // raw 32 bytes
    std::string token;        // hex SHA-256 of public_key
};

// The same seed always gives the same owner.
MailboxOwner owner_for(const std::string& seed);

// The relay's current challenge key (64 hex digits); a test failure when there is none.
std::string fetch_relay_key(httplib::Client& client);
// The first challenge key other than `after`, asked for often so that a change is seen within
// moments of the relay making it; a test failure when none comes within ten seconds.
std::string next_relay_key(httplib::Client& client, const std::string& after);

// hex HMAC-SHA-256(HKDF-SHA-256(X25519(owner, relayKey), "", "hushbox relay owner v1"), message)
std::string owner_mac(const MailboxOwner& owner, const std::string& relay_key, const std::string& message);

std::string poll_message(const std::string& token, const std::string& relay_key, const std::string& after);
std::string delete_message(const std::string& token, const std::string& relay_key, const std::vector<std::string>& digests);

// Bodies signed by the owner, as a client sends them.
nlohmann::json poll_body(const MailboxOwner& owner, const std::string& relay_key, const std::string& after);
nlohmann::json delete_body(const MailboxOwner& owner, const std::string& relay_key, const std::vector<std::string>& digests);

struct PollPage {
    std::vector<std::string> frames;
    std::optional<std::string> next;
    std::size_t body_bytes = 0;
};

// One owner poll page; a test failure (and no frames) when refused.
PollPage poll_page(httplib::Client& client, const MailboxOwner& owner, const std::string& relay_key,
                   const std::string& after);
// Every frame of the mailbox, page after page.
std::vector<std::string> poll_frames(httplib::Client& client, const MailboxOwner& owner);
// Deletes payloads by digest (hex SHA-256); returns the relay's count, -1 when refused.
long delete_payloads(httplib::Client& client, const MailboxOwner& owner, const std::vector<std::string>& payloads);

}  // namespace hushbox::test
