#pragma once

#include <string_view>

namespace tessaport {

// Diagnostic lines for developers, never shown to users. Silent unless the
// environment variable TESSAPORT_LOG names "stderr" or a file to append to.
bool debugLogEnabled();
void debugLog(std::string_view line);

} // namespace tessaport
