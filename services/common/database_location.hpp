#pragma once
// Where a service keeps its data: "--database sqlite:PATH" or "--database postgresql://...",
// and without the option the SQLite file of its data folder.
#include <filesystem>
#include <string>
#include <variant>

#include "base/result.hpp"
#include "services/common/command_line.hpp"

namespace hushbox::services {

struct SqliteLocation {
    std::filesystem::path path;
};
struct PostgresLocation {
    std::string uri;
};
using DatabaseLocation = std::variant<SqliteLocation, PostgresLocation>;

// `default_file` is the file's name under --data-dir.
Result<DatabaseLocation> database_location(const CommandLine& line, const std::string& default_file);

}  // namespace hushbox::services
