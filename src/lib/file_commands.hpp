#pragma once
// The save_file and open_file commands: the page hands over bytes or asks for them, the user picks
// the file in a chooser modal to the main window, and the shell reads or writes it. Answers:
//   save_file {"name", "bytes" (base64)} → {"outcome": "saved" | "cancelled" | "too_large" | "failed"}
//   open_file {}                         → {"outcome": "opened", "bytes"} or "cancelled" | "too_large" | "failed"
// "too_large" carries the "limit" in bytes, "failed" the "reason". Arguments that are not of this
// shape are rejected with the bridge's own text.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "platform/shell/shell.hpp"

namespace hushbox {

void save_file_command(shell::App& app, const shell::CommandCall& call);
void open_file_command(shell::App& app, const shell::CommandCall& call);

// The steps of the commands, apart from the bridge and the dialog.

struct SaveRequest {
    std::string name;
    std::string bytes;
};

// What the page is told at once instead of being shown a chooser: a rejection of its arguments, or
// a typed answer (bytes beyond the limit).
struct SaveRefusal {
    bool rejected = false;
    nlohmann::ordered_json answer;
};

// The commands bound both directions by max_transfer_bytes; tests give smaller bounds.
Result<SaveRequest, SaveRefusal> read_save_request(const nlohmann::ordered_json& args, std::size_t max_bytes);

// The answer once the user has answered the chooser; these do the file work, off the main loop.
nlohmann::ordered_json save_answer(const std::optional<std::filesystem::path>& chosen, const SaveRequest& request);
nlohmann::ordered_json open_answer(const std::optional<std::filesystem::path>& chosen, std::size_t max_bytes);

}  // namespace hushbox
