// The tray's decisions: which pointer events and menu ids toggle, quit or do nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/hooks.hpp"
#include "lib/tray_menu.hpp"
#include "tests/native/fake_shell.hpp"

namespace hushbox {
namespace {

using testing::FakeApp;
using Calls = std::vector<std::string>;

// Acting on the release alone makes one click toggle once; reacting to the press as well would
// hide the window and show it again.
TEST(TrayIconEvent, OnlyTheLeftReleaseToggles) {
    struct Case {
        const char* name;
        tray::PointerEvent event;
        bool toggles;
    };
    const std::vector<Case> cases = {
        {"left release", tray::Click{tray::Button::left, tray::ButtonState::up}, true},
        {"left press", tray::Click{tray::Button::left, tray::ButtonState::down}, false},
        {"right press", tray::Click{tray::Button::right, tray::ButtonState::down}, false},
        {"right release", tray::Click{tray::Button::right, tray::ButtonState::up}, false},
        {"middle press", tray::Click{tray::Button::middle, tray::ButtonState::down}, false},
        {"middle release", tray::Click{tray::Button::middle, tray::ButtonState::up}, false},
        {"left double click", tray::DoubleClick{tray::Button::left}, false},
        {"right double click", tray::DoubleClick{tray::Button::right}, false},
        {"pointer entered", tray::PointerEntered{}, false},
        {"pointer moved", tray::PointerMoved{}, false},
        {"pointer left", tray::PointerLeft{}, false},
    };
    for (const auto& c : cases) {
        FakeApp app;
        handle_tray_icon_event(app, c.event);
        // The fake window answers that it is visible, so a toggle is recorded as the question
        // followed by "hide". Other events must not even ask the question.
        const Calls expected = c.toggles ? Calls{"is_visible", "hide"} : Calls{};
        EXPECT_EQ(app.main.calls, expected) << c.name;
        EXPECT_FALSE(app.exit_status.has_value()) << c.name;
    }
}

TEST(TrayMenuEvent, ShowTogglesQuitExitsWithZeroAndOtherIdsAreIgnored) {
    FakeApp shown;
    handle_tray_menu_event(shown, "show");
    EXPECT_EQ(shown.main.calls, (Calls{"is_visible", "hide"}));
    EXPECT_FALSE(shown.exit_status.has_value());

    FakeApp quitting;
    handle_tray_menu_event(quitting, "quit");
    // The status is optional and an empty one does not equal 0, so this proves both that an exit
    // was asked for and that its status is zero.
    EXPECT_EQ(quitting.exit_status, 0);
    EXPECT_EQ(quitting.main.calls, Calls{});

    using namespace std::string_literals;
    // Ids must match exactly: a change of case, an added space, a mere prefix or the visible label
    // does nothing. The s suffix keeps the NUL in "quit\0", making it five bytes long, so a
    // comparison that stops at the NUL would wrongly quit.
    for (const std::string& id : {"Show"s, "QUIT"s, "show "s, " quit"s, "quit\0"s, ""s, "Show Hushbox"s, "sh"s}) {
        FakeApp app;
        handle_tray_menu_event(app, id);
        // The size is printed because a trailing NUL or space is hard to see in the id itself.
        EXPECT_EQ(app.main.calls, Calls{}) << "id of " << id.size() << " bytes: " << id;
        EXPECT_FALSE(app.exit_status.has_value()) << id;
    }
}

TEST(ToggleMainWindow, FollowsTheAnswerToTheVisibilityQuestion) {
    struct Case {
        const char* name;
        std::optional<bool> visible;
        bool operations_fail;
        Calls expected;
    };
    // An unanswered question leads to showing the window, so a failed query cannot hide it. In the
    // last row the operations fail, yet set_focus still follows show: the steps run in order and a
    // failure does not cut them short.
    const std::vector<Case> cases = {
        {"shown: hidden", true, false, {"is_visible", "hide"}},
        {"hidden: shown, then focused", false, false, {"is_visible", "show", "set_focus"}},
        {"question failed: treated as hidden", std::nullopt, false, {"is_visible", "show", "set_focus"}},
        {"show fails: focus is still asked", false, true, {"is_visible", "show", "set_focus"}},
    };
    for (const auto& c : cases) {
        FakeApp app;
        app.main.visible = c.visible;
        app.main.operations_fail = c.operations_fail;
        toggle_main_window(app);
        EXPECT_EQ(app.main.calls, c.expected) << c.name;
    }
}

// The direct call, the menu entry and the left click must all cope with a missing window, neither
// touching the fake one nor ending the program.
TEST(ToggleMainWindow, DoesNothingWithoutAMainWindow) {
    FakeApp app;
    app.has_main = false;
    toggle_main_window(app);
    handle_tray_menu_event(app, "show");
    handle_tray_icon_event(app, tray::Click{tray::Button::left, tray::ButtonState::up});
    EXPECT_EQ(app.main.calls, Calls{});
    EXPECT_FALSE(app.exit_status.has_value());
}

// The close is prevented in both cases, so the window survives, and only what follows depends on
// the tray. A hidden window needs the icon to bring it back, so without one it is minimized.
TEST(CloseRequest, HidesWhileATrayShowsTheIconAndMinimizesOtherwise) {
    for (const bool reachable : {true, false}) {
        FakeApp app;
        app.reachable = reachable;
        shell::WindowEvent close(shell::WindowEvent::Kind::close_requested);
        handle_window_event(app.main, close);
        EXPECT_TRUE(close.close_prevented()) << reachable;
        const Calls expected = reachable ? Calls{"hide"} : Calls{"minimize"};
        EXPECT_EQ(app.main.calls, expected);
    }
    FakeApp app;
    // An event of another kind passes through: it is not prevented and the window gets no calls.
    shell::WindowEvent focus(shell::WindowEvent::Kind::focused);
    handle_window_event(app.main, focus);
    EXPECT_FALSE(focus.close_prevented());
    EXPECT_EQ(app.main.calls, Calls{});
}

}  // namespace
}  // namespace hushbox
