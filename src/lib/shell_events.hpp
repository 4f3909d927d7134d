#pragma once
// The shell's way to tell the page things (a notification was clicked): the page long-polls with
// the shell_events command, answered with {"events": [...]} as soon as there is at least one.
// One call waits at a time: a newer call takes the place of the waiting one, which is answered at
// once with no events (a reloaded page must not be locked out by its old self's call). Touched on
// the main loop only.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>

namespace hushbox {

// Beyond this many unanswered events, the oldest are dropped.
inline constexpr std::size_t max_queued_shell_events = 64;

using EventsAnswer = std::function<void(nlohmann::ordered_json answer)>;

class ShellEvents {
public:
    void push(nlohmann::ordered_json event);
    void wait(EventsAnswer answer);

private:
    void answer_waiting();

    std::deque<nlohmann::ordered_json> queued_;
    std::optional<EventsAnswer> waiting_;
};

}  // namespace hushbox
