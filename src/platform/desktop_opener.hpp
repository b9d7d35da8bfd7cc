#pragma once

#include "platform/open_result.hpp"

#include <string>

namespace tessaport {

// Opens `path` as the desktop system does: "open" with the path on macOS,
// "xdg-open" with its file URI on Linux (each a child process that is waited
// for without blocking), the shell's open action on Windows. Call it on the
// UI thread; the answer comes there.
void openOnDesktop(const std::string& path, OpenAnswer answer);

} // namespace tessaport
