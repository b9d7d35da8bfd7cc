#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
}

namespace tessaport {

// Diagnostic lines for developers, never shown to users. Silent until a front
// end opens it.
// Opens the log at `target`: "stderr" or a file to append to; empty: silent.
// Called once at start, before any other thread writes to it.
void openDebugLog(const std::string& target);
bool debugLogEnabled();
void debugLog(std::string_view line);
// The same log for code that writes through spdlog; it drops everything while the log is silent.
std::shared_ptr<spdlog::logger> debugLogger();
// What a caught exception says, for the log line that reports it.
std::string exceptionText(const std::exception_ptr& failure);

} // namespace tessaport
