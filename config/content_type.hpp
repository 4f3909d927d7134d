#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace hushbox::config {

// The type that the bytes themselves announce (HTML, images, fonts, ...), or nothing when they are
// not recognised or look like plain text.
std::optional<std::string> sniff_content_type(std::string_view bytes);

// The served type of an asset: ".svg" first, then the bytes, then the path's extension.
std::string content_type_for(std::string_view requested_path, std::string_view bytes);

}  // namespace hushbox::config
