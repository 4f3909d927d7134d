/*
 * Checks the arguments of a notify call and turns them into a NotifyRequest. Unknown keys are
 * refused first, then summary, body, urgency and target are read in that order, and the first
 * failure ends the reading with an error that names its key. Both texts pass the same encoding and
 * control-character check before their length is measured, since the character count relies on
 * valid UTF-8.
 */
#include "lib/notify_request.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/utf8.hpp"

namespace hushbox {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<std::string_view, 4> kKeys = {"summary", "body", "urgency", "target"};

Error rejected(const std::string& key, const std::string& reason) {
    return error("invalid args `" + key + "` for command `notify`: " + reason);
}

// Expects valid UTF-8: a byte after 0xC2 is then at least 0x80, so testing only the upper bound is
// enough. 0xC2 0x85 is a control, 0xC2 0xA0 (a no-break space) is not.
bool is_control(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // C1 controls, U+0080 to U+009F, are 0xC2 0x80 to 0xC2 0x9F in UTF-8.
    return c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

// Counts code points by skipping continuation bytes (10xxxxxx): "é" is 0xC3 0xA9, and only 0xC3
// counts, giving 1.
std::size_t characters(std::string_view text) {
    return std::size_t(std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Text a notification shows: valid UTF-8 without control characters.
Result<std::string> read_text(const Json& args, const std::string& key) {
    const auto found = args.find(key);
    if (found == args.end()) return rejected(key, "missing required key " + key);
    if (!found->is_string()) return rejected(key, "expected a string");
    const std::string& text = found->get_ref<const std::string&>();
    if (text::utf8_lossy(text) != text) return rejected(key, "the text is not valid UTF-8");
    // Line breaks and tabs are below 0x20, so they are refused too, in the body as well.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_control(text, i)) return rejected(key, "the text holds a control character");
    }
    return text;
}

Result<void> within(const std::string& key, const std::string& text, std::size_t limit) {
    if (characters(text) > limit) return rejected(key, "the text is longer than " + std::to_string(limit) + " characters");
    return {};
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    // For two spaces, "hi" and one space, first is 2 and the last non-space is at 3, so 2
    // characters are taken.
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool is_digest(const std::string& text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

Result<NotifyRequest> read_notify_request(const Json& args) {
    for (const auto& [key, value] : args.items()) {
        if (std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end()) return rejected(key, "unknown key " + key);
    }
    NotifyRequest request;

    auto summary = read_text(args, "summary");
    if (!summary) return Error{summary.error()};
    // Trimmed before measuring, so outer spaces do not count towards the limit; the body is
    // measured as it came and may be empty.
    request.summary = trimmed(summary.value());
    if (request.summary.empty()) return rejected("summary", "the text is empty");
    if (auto fits = within("summary", request.summary, max_summary_characters); !fits) return Error{fits.error()};

    auto body = read_text(args, "body");
    if (!body) return Error{body.error()};
    if (auto fits = within("body", body.value(), max_body_characters); !fits) return Error{fits.error()};
    request.body = std::move(body.value());

    const auto urgency = args.find("urgency");
    if (urgency == args.end()) return rejected("urgency", "missing required key urgency");
    if (*urgency == "normal") {
        request.urgency = notify::Urgency::normal;
    } else if (*urgency == "critical") {
        request.urgency = notify::Urgency::critical;
    } else {
        return rejected("urgency", "expected \"normal\" or \"critical\"");
    }

    const auto target = args.find("target");
    if (target == args.end()) return rejected("target", "missing required key target");
    // In the second branch is_string comes first, because get_ref throws on a value of another
    // type.
    if (*target == "inbox") {
        request.target = {NotificationTarget::Kind::inbox, "inbox"};
    } else if (target->is_string() && is_digest(target->get_ref<const std::string&>())) {
        request.target = {NotificationTarget::Kind::message, target->get<std::string>()};
    } else {
        return rejected("target", "expected \"inbox\" or a message digest (64 lower-case hex digits)");
    }
    return request;
}

}  // namespace hushbox
