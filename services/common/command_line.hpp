#pragma once
// "--name value" options of a service binary: every port, path and limit is given here.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace hushbox::services {

class CommandLine {
public:
    // Fails on an unknown option, a missing value or a repeated option other than those
    // named in `repeatable`.
    static Result<CommandLine> parse(int argc, const char* const* argv, const std::set<std::string>& known,
                                     const std::set<std::string>& repeatable = {});

    Result<std::string> text(const std::string& name) const;
    std::string text_or(const std::string& name, const std::string& fallback) const;
    // An unsigned decimal number within [minimum, maximum].
    Result<std::uint64_t> number_or(const std::string& name, std::uint64_t fallback, std::uint64_t minimum,
                                    std::uint64_t maximum) const;
    // Every value of a repeatable option, in the order given.
    std::vector<std::string> texts(const std::string& name) const;

private:
    std::map<std::string, std::string> values_;
    std::map<std::string, std::vector<std::string>> repeated_;
};

}  // namespace hushbox::services
