#pragma once

#include <optional>
#include <string>

namespace tessaport {

// The media type of a file by the text after the last "." of its path (any
// case), from the standard extension table; nullopt without an extension or
// when the table has none for it.
std::optional<std::string> mediaTypeOf(const std::string& path);

} // namespace tessaport
