/*
 * Runs a save or open in three stages: check the request, show a chooser, then do the file work on
 * the runtime pool and resolve the call from there. The chooser_open flag is taken just before the
 * dialog is shown and given back when it answers. Save arguments are read before that, so a bad
 * request never takes the flag.
 */
#include "lib/file_commands.hpp"

#include <asio/post.hpp>

#include <memory>

#include "base/base64.hpp"
#include "lib/file_transfer.hpp"
#include "platform/runtime/runtime.hpp"

namespace hushbox {
namespace {

using Json = nlohmann::ordered_json;

Json outcome(const char* name) { return Json{{"outcome", name}}; }
Json too_large_answer(std::size_t limit) { return Json{{"outcome", "too_large"}, {"limit", limit}}; }
Json failed_answer(const std::string& reason) { return Json{{"outcome", "failed"}, {"reason", reason}}; }

// The true marks a rejection, which save_file_command sends through reject instead of resolve.
Failed<SaveRefusal> rejected(const std::string& key, const std::string& reason) {
    return failed(SaveRefusal{true, "invalid args `" + key + "` for command `save_file`: " + reason});
}

// One chooser at a time: a page cannot stack dialogs on the user. Touched on the main loop only.
bool chooser_open = false;

// The chooser answers on the main loop; the file work and its answer happen on the runtime.
template <class Work>
shell::PathChosen answer_from_runtime(const shell::CommandCall& call, Work work) {
    // Mutable because the work is moved out when the chooser answers, which makes this callback
    // good for one call.
    return [call, work = std::move(work)](std::optional<std::filesystem::path> chosen) mutable {
        // Cleared before the file work is posted, and on cancelling too, so another dialog may
        // open while a large file is still being written.
        chooser_open = false;
        asio::post(runtime::pool(), [call, work = std::move(work), chosen = std::move(chosen)] { call.resolve(work(chosen)); });
    };
}

// Returns null once it has already answered the call, so the caller just stops. A window returned
// means the flag is set, and the caller must go on to show a chooser, since only its answer clears
// the flag.
shell::Window* chooser_window(shell::App& app, const shell::CommandCall& call) {
    shell::Window* window = app.window("main");
    if (!window) {
        call.resolve(failed_answer("the window is not open"));
        return nullptr;
    }
    if (chooser_open) {
        call.resolve(failed_answer("a file dialog is already open"));
        return nullptr;
    }
    chooser_open = true;
    return window;
}

}  // namespace

// Checks the name completely before the bytes, so a request with both wrong is rejected for its
// name and nothing is decoded.
Result<SaveRequest, SaveRefusal> read_save_request(const Json& args, std::size_t max_bytes) {
    const auto name = args.find("name");
    if (name == args.end()) return rejected("name", "missing required key name");
    if (!name->is_string()) return rejected("name", "expected a string");
    if (auto checked = check_suggested_name(name->get_ref<const std::string&>()); !checked) return rejected("name", checked.error());
    const auto bytes = args.find("bytes");
    if (bytes == args.end()) return rejected("bytes", "missing required key bytes");
    if (!bytes->is_string()) return rejected("bytes", "expected a string");
    auto decoded = text::base64_decode(bytes->get_ref<const std::string&>(), max_bytes);
    if (!decoded) {
        // Too many bytes is a typed answer the page can act on, with the limit in it; other
        // decoding faults are rejected as malformed arguments.
        if (decoded.error() == text::Base64Fault::too_large) return failed(SaveRefusal{false, too_large_answer(max_bytes)});
        return rejected("bytes", "expected base64");
    }
    return SaveRequest{name->get<std::string>(), std::move(decoded.value())};
}

Json save_answer(const std::optional<std::filesystem::path>& chosen, const SaveRequest& request) {
    if (!chosen) return outcome("cancelled");
    // The chosen path is used as it stands; the name in the request was only the chooser's
    // suggestion.
    auto written = write_file_atomically(*chosen, request.bytes);
    if (!written) return failed_answer(written.error());
    return outcome("saved");
}

Json open_answer(const std::optional<std::filesystem::path>& chosen, std::size_t max_bytes) {
    if (!chosen) return outcome("cancelled");
    auto read = read_file_within(*chosen, max_bytes);
    if (!read) {
        // The page gets the limit as a number here, and the reader's own text for the other
        // faults.
        if (read.error().fault == ReadFault::too_large) return too_large_answer(max_bytes);
        return failed_answer(read.error().reason);
    }
    return Json{{"outcome", "opened"}, {"bytes", text::base64_encode(read.value())}};
}

void save_file_command(shell::App& app, const shell::CommandCall& call) {
    auto request = read_save_request(call.args(), max_transfer_bytes);
    if (!request) {
        const SaveRefusal& refusal = request.error();
        return refusal.rejected ? call.reject(refusal.answer) : call.resolve(refusal.answer);
    }
    shell::Window* window = chooser_window(app, call);
    if (!window) return;
    // Shared, so that copies of the callback do not copy the bytes, which may run to 256 MiB, and
    // so that the request lives until the runtime has written it.
    auto kept = std::make_shared<SaveRequest>(std::move(request.value()));
    window->choose_file_to_save(kept->name, answer_from_runtime(call, [kept](const auto& chosen) { return save_answer(chosen, *kept); }));
}

// Has no arguments to check, so it begins with the window and the flag.
void open_file_command(shell::App& app, const shell::CommandCall& call) {
    shell::Window* window = chooser_window(app, call);
    if (!window) return;
    window->choose_file_to_open(answer_from_runtime(call, [](const auto& chosen) { return open_answer(chosen, max_transfer_bytes); }));
}

}  // namespace hushbox
