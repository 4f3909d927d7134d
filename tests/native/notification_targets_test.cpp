// What each of our notifications opens, and which one a new notification replaces.
#include "lib/notification_targets.hpp"

#include <gtest/gtest.h>

#include <string>

namespace hushbox {
namespace {

using Kind = NotificationTarget::Kind;

const NotificationTarget kInbox{Kind::inbox, "inbox"};
// The same digit gives equal targets and different digits different ones, so tests can tell
// messages apart by one character.
NotificationTarget message(char digit) { return {Kind::message, std::string(64, digit)}; }

TEST(NotificationTargets, EachKindReplacesItsOwnLatestNotification) {
    NotificationTargets targets;
    // Zero means there is nothing to replace, which a notification service takes as a request for
    // a new notification.
    EXPECT_EQ(targets.replaces_id(Kind::inbox), 0u);
    EXPECT_EQ(targets.replaces_id(Kind::message), 0u);

    targets.shown(7, kInbox);
    targets.shown(8, message('a'));
    // Each kind keeps its own latest id, so showing 8 for a message leaves 7 for the inbox.
    EXPECT_EQ(targets.replaces_id(Kind::inbox), 7u);
    EXPECT_EQ(targets.replaces_id(Kind::message), 8u);
    EXPECT_EQ(targets.target_of(7), kInbox);
    EXPECT_EQ(targets.target_of(8), message('a'));
    EXPECT_EQ(targets.target_of(9), std::nullopt);

    // The service replaced 8 in place: the same id now opens the newer message.
    targets.shown(8, message('b'));
    EXPECT_EQ(targets.target_of(8), message('b'));
}

TEST(NotificationTargets, AClosedNotificationOpensNothingAndIsNotReplaced) {
    NotificationTargets targets;
    targets.shown(7, kInbox);
    targets.shown(8, message('a'));
    // Closing 7 forgets its target and also the inbox's latest id, while the message's id stays.
    targets.closed(7);
    EXPECT_EQ(targets.target_of(7), std::nullopt);
    EXPECT_EQ(targets.replaces_id(Kind::inbox), 0u);
    EXPECT_EQ(targets.replaces_id(Kind::message), 8u);
    // Closing an id that was never shown changes nothing.
    targets.closed(99);
    EXPECT_EQ(targets.target_of(8), message('a'));
}

TEST(NotificationTargets, OnlyTheNewest64AreRemembered) {
    NotificationTargets targets;
    for (std::uint32_t id = 1; id <= 100; ++id) targets.shown(id, message('c'));
    // After ids 1 to 100 the newest 64 are 37 to 100, so 36 is the last one forgotten and 37 the
    // oldest still known.
    EXPECT_EQ(targets.target_of(36), std::nullopt);
    EXPECT_EQ(targets.target_of(37), message('c'));
    EXPECT_EQ(targets.target_of(100), message('c'));
    EXPECT_EQ(targets.replaces_id(Kind::message), 100u);
}

}  // namespace
}  // namespace hushbox
