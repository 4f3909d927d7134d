/*
 * Hands queued events to the one waiting page call, whichever of the two comes first: a push
 * answers a waiting call at once, and a wait that finds events queued is answered before it
 * returns.
 */
#include "lib/shell_events.hpp"

#include <utility>

namespace hushbox {

void ShellEvents::push(nlohmann::ordered_json event) {
    queued_.push_back(std::move(event));
    if (queued_.size() > max_queued_shell_events) queued_.pop_front();
    if (waiting_) answer_waiting();
}

void ShellEvents::wait(EventsAnswer answer) {
    if (waiting_) (*std::exchange(waiting_, std::nullopt))(nlohmann::ordered_json{{"events", nlohmann::ordered_json::array()}});
    waiting_ = std::move(answer);
    if (!queued_.empty()) answer_waiting();
}

// Needs waiting_ to be set. The queue and the slot are emptied before the answer runs, so no event
// is handed out twice and the callback may call wait again.
void ShellEvents::answer_waiting() {
    nlohmann::ordered_json events = nlohmann::ordered_json::array();
    for (auto& event : queued_) events.push_back(std::move(event));
    queued_.clear();
    (*std::exchange(waiting_, std::nullopt))(nlohmann::ordered_json{{"events", std::move(events)}});
}

}  // namespace hushbox
