#pragma once
// Reads tor's bootstrap status lines, as sent in STATUS_CLIENT events and in the answer
// to GETINFO status/bootstrap-phase:
//   [650 STATUS_CLIENT ]NOTICE|WARN BOOTSTRAP PROGRESS=N TAG=... SUMMARY="..." [WARNING="..." ...]
#include <optional>
#include <string>
#include <string_view>

namespace hushbox::tor_layer {

struct BootstrapStatus {
    int progress = 0;  // percent
    std::string tag;  // the phase, in tor's words ("conn", "loading_descriptors", ...)
    std::string summary;
    std::string warning;  // set on WARN lines: why tor cannot go on for now
};

// The status in a line, or nothing when the line is not a bootstrap status.
std::optional<BootstrapStatus> parse_bootstrap_status(std::string_view line);

// One line for people: "N %", then ": summary" and " (warning)" when tor gave them.
std::string describe(const BootstrapStatus& status);

}  // namespace hushbox::tor_layer
