#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace tessaport {

// Diagnostic lines for developers, never shown to users. Silent until a front
// end opens it.
// Opens the log at `target`: "stderr" or a file to append to; empty: silent.
// Called once at start, before any other thread writes to it.
void openDebugLog(const std::string& target);
bool debugLogEnabled();
void debugLog(std::string_view line);
// What a caught exception says, for the log line that reports it.
std::string exceptionText(const std::exception_ptr& failure);

} // namespace tessaport
