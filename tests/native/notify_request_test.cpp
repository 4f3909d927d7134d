// What the page may ask the notify command for: anything else is rejected before D-Bus is asked.
#include "lib/notify_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hushbox {
namespace {

using Json = nlohmann::ordered_json;

// Sixteen hex digits repeated four times make the 64 lower-case digits a message target needs. The
// table below derives near misses from it: dropping the first digit leaves 63, appending one gives
// 65.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A request that is accepted as it stands, so a case that changes a single key is refused because
// of that key. The body is empty, which is allowed, whereas an empty summary is not.
Json good_args() { return {{"summary", "New message"}, {"body", ""}, {"urgency", "normal"}, {"target", "inbox"}}; }

// Replaces the value when the key is already there and adds the key when it is not, so "icon" and
// "actions" give a request of five keys while "summary" still gives four.
Json with(const std::string& key, Json value) {
    Json args = good_args();
    args[key] = std::move(value);
    return args;
}

Json without(const std::string& key) {
    Json args = good_args();
    args.erase(key);
    return args;
}

// Builds the complete message, and the test compares it by equality. A change to the wording, the
// quoting or the key named in the message therefore fails the test.
std::string rejection(const std::string& key, const std::string& reason) {
    return "invalid args `" + key + "` for command `notify`: " + reason;
}

TEST(NotifyRequest, ArgumentsOfAnyOtherShapeAreRejected) {
    const std::string too_long_summary = rejection("summary", "the text is longer than 200 characters");
    const std::string not_a_target = rejection("target", "expected \"inbox\" or a message digest (64 lower-case hex digits)");
    struct Case {
        const char* name;
        Json args;
        std::string rejection;
    };
    // Each row breaks one rule and names the key to blame. The NUL row passes a length of 3,
    // because a string built from the bare literal would end at the NUL and become the valid
    // summary "a". The C1 control is U+0085, two bytes in UTF-8, so a check of single bytes below
    // 0x20 would miss it. The bytes ed a0 80 would encode a surrogate, U+D800, which UTF-8
    // forbids.
    const std::vector<Case> cases = {
        {"no summary", without("summary"), rejection("summary", "missing required key summary")},
        {"no body", without("body"), rejection("body", "missing required key body")},
        {"no urgency", without("urgency"), rejection("urgency", "missing required key urgency")},
        {"no target", without("target"), rejection("target", "missing required key target")},
        {"an extra key", with("icon", "/usr/share/x.png"), rejection("icon", "unknown key icon")},
        {"actions", with("actions", Json::array({"default", "Open"})), rejection("actions", "unknown key actions")},
        {"summary not a string", with("summary", 3), rejection("summary", "expected a string")},
        {"empty summary", with("summary", ""), rejection("summary", "the text is empty")},
        {"summary of spaces", with("summary", "   "), rejection("summary", "the text is empty")},
        {"summary with a newline", with("summary", "a\nb"), rejection("summary", "the text holds a control character")},
        {"summary with a tab", with("summary", "a\tb"), rejection("summary", "the text holds a control character")},
        {"summary with NUL", with("summary", std::string("a\0b", 3)), rejection("summary", "the text holds a control character")},
        {"summary with DEL", with("summary", "a\x7f"), rejection("summary", "the text holds a control character")},
        {"summary with a C1 control", with("summary", "a\xc2\x85z"), rejection("summary", "the text holds a control character")},
        {"summary not UTF-8", with("summary", "a\xff"), rejection("summary", "the text is not valid UTF-8")},
        {"summary of 201 characters", with("summary", std::string(201, 'a')), too_long_summary},
        {"summary of 201 two-byte characters", with("summary", [] { std::string s; for (int i = 0; i < 201; ++i) s += "\xc3\xa9"; return s; }()), too_long_summary},
        {"body not a string", with("body", nullptr), rejection("body", "expected a string")},
        {"body of 401 characters", with("body", std::string(401, 'b')), rejection("body", "the text is longer than 400 characters")},
        {"body with an escape", with("body", "\x1b[31mred"), rejection("body", "the text holds a control character")},
        {"body not UTF-8", with("body", "\xed\xa0\x80"), rejection("body", "the text is not valid UTF-8")},
        {"urgency low", with("urgency", "low"), rejection("urgency", "expected \"normal\" or \"critical\"")},
        {"urgency as a number", with("urgency", 2), rejection("urgency", "expected \"normal\" or \"critical\"")},
        {"target upper-case hex", with("target", "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"), not_a_target},
        {"target too short", with("target", kDigest.substr(1)), not_a_target},
        {"target too long", with("target", kDigest + "0"), not_a_target},
        {"target not hex", with("target", std::string(64, 'g')), not_a_target},
        {"target a path", with("target", "/home"), not_a_target},
        {"target a number", with("target", 1), not_a_target},
    };
    for (const auto& c : cases) {
        auto request = read_notify_request(c.args);
        // An accepted request has no error to compare, so this ends the test at once, while a
        // wrong message below is recorded and the remaining rows still run.
        ASSERT_FALSE(request.ok()) << c.name;
        EXPECT_EQ(request.error(), c.rejection) << c.name;
    }
}

TEST(NotifyRequest, ReadsTheFourFieldsAndTrimsTheSummary) {
    auto inbox = read_notify_request(good_args());
    ASSERT_TRUE(inbox.ok()) << inbox.error();
    EXPECT_EQ(inbox->summary, "New message");
    EXPECT_EQ(inbox->body, "");
    EXPECT_EQ(inbox->urgency, notify::Urgency::normal);
    EXPECT_EQ(inbox->target, (NotificationTarget{NotificationTarget::Kind::inbox, "inbox"}));

    // Exactly at the limit: 400 characters pass, and the table above shows 401 being refused.
    const std::string longest_body(400, 'b');
    // The two spaces on either side of the summary must be gone from the result, while the digest
    // must come back unchanged together with the message kind.
    auto message = read_notify_request(
        {{"summary", "  alice@example.org  "}, {"body", longest_body}, {"urgency", "critical"}, {"target", kDigest}});
    ASSERT_TRUE(message.ok()) << message.error();
    EXPECT_EQ(message->summary, "alice@example.org");
    EXPECT_EQ(message->body, longest_body);
    EXPECT_EQ(message->urgency, notify::Urgency::critical);
    EXPECT_EQ(message->target, (NotificationTarget{NotificationTarget::Kind::message, kDigest}));

    // Limits count characters, not bytes, and apply after trimming; markup characters are plain text here.
    std::string accents;
    for (int i = 0; i < 200; ++i) accents += "\xc3\xa9";
    // Two hundred two-byte characters are 400 bytes, and the six spaces bring the value to 206
    // characters. It passes only if the spaces are cut before counting and characters are counted
    // instead of bytes.
    EXPECT_TRUE(read_notify_request(with("summary", "   " + accents + "   ")).ok());
    // Reading neither strips nor escapes markup, so the body comes back byte for byte.
    auto markup = read_notify_request(with("body", "<b>Tom & Jerry</b>"));
    ASSERT_TRUE(markup.ok());
    EXPECT_EQ(markup->body, "<b>Tom & Jerry</b>");
}

}  // namespace
}  // namespace hushbox
