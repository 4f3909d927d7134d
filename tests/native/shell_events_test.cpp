// The page's long poll for what the shell has to tell it.
#include "lib/shell_events.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace hushbox {
namespace {

using Json = nlohmann::ordered_json;

Json opened(const std::string& target) { return {{"type", "notification-opened"}, {"target", target}}; }

// A waiting call's answer, once it comes.
struct Poll {
    // Empty for as long as the call waits. The callback captures this object's address, so the
    // object must stay in place until the answer has come.
    std::optional<Json> answer;
    EventsAnswer callback() {
        return [this](Json value) {
            ASSERT_FALSE(answer) << "answered twice";
            answer = std::move(value);
        };
    }
};

TEST(ShellEvents, AWaitingCallIsAnsweredByTheNextEvent) {
    ShellEvents events;
    Poll poll;
    events.wait(poll.callback());
    EXPECT_FALSE(poll.answer);
    events.push(opened("inbox"));
    ASSERT_TRUE(poll.answer);
    EXPECT_EQ(*poll.answer, (Json{{"events", {opened("inbox")}}}));

    // Answered events are gone: the next call waits again.
    Poll next;
    events.wait(next.callback());
    EXPECT_FALSE(next.answer);
}

// With events already queued, wait answers before it returns. Both events arrive in a single
// answer, oldest first.
TEST(ShellEvents, EventsQueuedMeanwhileAreAllAnsweredAtOnceInOrder) {
    ShellEvents events;
    events.push(opened("inbox"));
    events.push(opened(std::string(64, 'a')));
    Poll poll;
    events.wait(poll.callback());
    ASSERT_TRUE(poll.answer);
    EXPECT_EQ(*poll.answer, (Json{{"events", {opened("inbox"), opened(std::string(64, 'a'))}}}));
}

TEST(ShellEvents, TheQueueKeepsOnlyTheNewest64) {
    ShellEvents events;
    // Pushes n from 0 to 99 with no call waiting. Keeping 64 of the 100 drops the oldest 36, n 0
    // to 35, so the answer runs from 36 to 99.
    for (int i = 0; i < 100; ++i) events.push(Json{{"type", "test"}, {"n", i}});
    Poll poll;
    events.wait(poll.callback());
    ASSERT_TRUE(poll.answer);
    const Json& answered = (*poll.answer)["events"];
    ASSERT_EQ(answered.size(), max_queued_shell_events);
    EXPECT_EQ(answered.front()["n"], 36);
    EXPECT_EQ(answered.back()["n"], 99);
}

// There is room for one waiting call. A second one makes the first finish at once with an empty
// list, so it is not left pending, and the next event goes to the newer call alone. The older
// callback must not run again, which Poll checks.
TEST(ShellEvents, ANewerCallTakesThePlaceOfTheWaitingOne) {
    ShellEvents events;
    Poll older;
    Poll newer;
    events.wait(older.callback());
    events.wait(newer.callback());
    ASSERT_TRUE(older.answer);
    EXPECT_EQ(*older.answer, (Json{{"events", Json::array()}}));
    EXPECT_FALSE(newer.answer);
    events.push(opened("inbox"));
    ASSERT_TRUE(newer.answer);
    EXPECT_EQ(*newer.answer, (Json{{"events", {opened("inbox")}}}));
}

}  // namespace
}  // namespace hushbox
