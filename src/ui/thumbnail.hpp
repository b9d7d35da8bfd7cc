#pragma once

#include <optional>
#include <string>

namespace tessaport {

// The picture file to show for an item: the file itself for jpg, png, webp and
// gif; for mov and mp4 a first frame written to the window's private files; nullopt
// for anything else or when no frame can be had. May take a while: call it
// away from the UI thread.
std::optional<std::string> makeThumbnail(const std::string& path);

} // namespace tessaport
