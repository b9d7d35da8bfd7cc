#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace tessaport {

// Diagnostic lines for developers, never shown to users. Silent unless the
// environment variable TESSAPORT_LOG names "stderr" or a file to append to.
bool debugLogEnabled();
void debugLog(std::string_view line);
// What a caught exception says, for the log line that reports it.
std::string exceptionText(const std::exception_ptr& failure);

} // namespace tessaport
