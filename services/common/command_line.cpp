/*
 * Turns the argument list into two maps, one for options allowed once and one for repeatable
 * options, and answers typed lookups from them. Parsing stops at the first bad option and returns
 * an error in place of a partial result. Lookups check values only when asked, so a malformed
 * number is reported by the numeric getter and not by the parser.
 */
#include "services/common/command_line.hpp"

#include <charconv>

namespace hushbox::services {

Result<CommandLine> CommandLine::parse(int argc, const char* const* argv, const std::set<std::string>& known,
                                       const std::set<std::string>& repeatable) {
    CommandLine line;
    // Arguments are taken strictly in pairs after the program name, so a value may itself begin
    // with "--".
    for (int i = 1; i < argc; i += 2) {
        std::string flag = argv[i];
        if (flag.rfind("--", 0) != 0 || !known.contains(flag.substr(2))) {
            return error("unknown option: " + flag);
        }
        if (i + 1 >= argc) return error("missing value for " + flag);
        if (repeatable.contains(flag.substr(2))) {
            line.repeated_[flag.substr(2)].push_back(argv[i + 1]);
            continue;
        }
        // emplace keeps the first value and reports the duplicate, which becomes an error.
        if (!line.values_.emplace(flag.substr(2), argv[i + 1]).second) return error("repeated option: " + flag);
    }
    return line;
}

Result<std::string> CommandLine::text(const std::string& name) const {
    auto found = values_.find(name);
    // An empty value counts as missing here, whereas text_or returns it as given.
    if (found == values_.end() || found->second.empty()) return error("missing option: --" + name);
    return found->second;
}

std::string CommandLine::text_or(const std::string& name, const std::string& fallback) const {
    auto found = values_.find(name);
    return found == values_.end() ? fallback : found->second;
}

std::vector<std::string> CommandLine::texts(const std::string& name) const {
    auto found = repeated_.find(name);
    return found == repeated_.end() ? std::vector<std::string>{} : found->second;
}

// The fallback is returned as it is, without a check against the range.
Result<std::uint64_t> CommandLine::number_or(const std::string& name, std::uint64_t fallback, std::uint64_t minimum,
                                             std::uint64_t maximum) const {
    auto found = values_.find(name);
    if (found == values_.end()) return fallback;
    const std::string& digits = found->second;
    std::uint64_t value = 0;
    auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Comparing `end` refuses trailing characters such as "80x"; empty text, signs and values
    // beyond 64 bits fail in from_chars.
    if (failure != std::errc{} || end != digits.data() + digits.size() || value < minimum || value > maximum) {
        return error("--" + name + " must be a number from " + std::to_string(minimum) + " to " +
                     std::to_string(maximum));
    }
    return value;
}

}  // namespace hushbox::services
