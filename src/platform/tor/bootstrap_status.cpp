/*
 * Turns one line of tor's control output into a BootstrapStatus, and a BootstrapStatus into text
 * for people. The parser strips line ends and a reply or event prefix, requires a severity
 * followed by BOOTSTRAP, then walks the KEY=VALUE arguments. The helpers share one string_view
 * that shrinks from the front, so the view itself is the parse position.
 */
#include "platform/tor/bootstrap_status.hpp"

#include <charconv>

namespace hushbox::tor_layer {
namespace {

bool consume(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

// One KEY=VALUE argument; a quoted value may contain blanks and backslash escapes.
// Nothing at the end of the text, and nothing with `malformed` set on bad input.
std::optional<std::pair<std::string_view, std::string>> next_argument(std::string_view& text, bool& malformed) {
    while (consume(text, " ")) {}
    if (text.empty()) return std::nullopt;
    // Assume bad input until the argument is complete, so each early return below leaves the flag
    // set.
    malformed = true;
    const auto equals = text.find('=');
    const auto blank = text.find(' ');
    // A blank ahead of the '=' means a word without a value: "FOO TAG=conn" is refused, not read
    // as the key "FOO TAG".
    if (equals == std::string_view::npos || (blank != std::string_view::npos && blank < equals)) return std::nullopt;
    const auto key = text.substr(0, equals);
    text.remove_prefix(equals + 1);
    std::string value;
    if (consume(text, "\"")) {
        for (;;) {
            if (text.empty()) return std::nullopt;
            char c = text.front();
            text.remove_prefix(1);
            if (c == '"') break;
            // The character after a backslash is taken as it stands, so \" adds a quote without
            // ending the value.
            if (c == '\\') {
                if (text.empty()) return std::nullopt;
                c = text.front();
                text.remove_prefix(1);
            }
            value.push_back(c);
        }
    } else {
        const auto end = text.find(' ');
        value = std::string(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
    malformed = false;
    return std::pair{key, std::move(value)};
}

}  // namespace

std::optional<BootstrapStatus> parse_bootstrap_status(std::string_view line) {
    while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);
    // The || chain stops at the first match, so at most one prefix goes; a line without one is
    // still tried.
    consume(line, "650 STATUS_CLIENT ") || consume(line, "250-status/bootstrap-phase=") ||
        consume(line, "status/bootstrap-phase=");
    const bool warn = consume(line, "WARN BOOTSTRAP ");
    if (!warn && !consume(line, "NOTICE BOOTSTRAP ")) return std::nullopt;

    BootstrapStatus status;
    bool has_progress = false;
    bool malformed = false;
    while (auto argument = next_argument(line, malformed)) {
        const auto& [key, value] = *argument;
        if (key == "PROGRESS") {
            // The whole value must be a number: "85%" stops at the '%' and is refused.
            auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), status.progress);
            if (failure != std::errc{} || end != value.data() + value.size() || status.progress < 0 ||
                status.progress > 100)
                return std::nullopt;
            has_progress = true;
        } else if (key == "TAG") {
            status.tag = value;
        } else if (key == "SUMMARY") {
            status.summary = value;
        } else if (key == "WARNING" && warn) {
            status.warning = value;
        }
    }
    // The loop ends alike at the end of the text and on bad input; only the flag tells them apart.
    if (malformed || !has_progress) return std::nullopt;
    return status;
}

std::string describe(const BootstrapStatus& status) {
    std::string text = std::to_string(status.progress) + " %";
    if (!status.summary.empty()) text += ": " + status.summary;
    if (!status.warning.empty()) text += " (" + status.warning + ")";
    return text;
}

}  // namespace hushbox::tor_layer
