/*
 * Keeps one process-wide logger pointer, null while the log is silent. openDebugLog() replaces the
 * pointer without a lock, but the sinks lock for themselves, so several threads may write once it
 * is set. debugLog() skips a null pointer, whereas debugLogger() hands out a discarding logger
 * instead, so its callers need no null check.
 */
#include "common/debug_log.hpp"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace tessaport {
namespace {

std::shared_ptr<spdlog::logger> makeLogger(const std::string& target)
{
    if (target.empty()) {
        return nullptr;
    }
    std::shared_ptr<spdlog::logger> logger;
    try {
        if (target == "stderr") {
            logger = std::make_shared<spdlog::logger>("tessaport", std::make_shared<spdlog::sinks::stderr_sink_mt>());
        } else {
            logger = std::make_shared<spdlog::logger>("tessaport",
                                                      std::make_shared<spdlog::sinks::basic_file_sink_mt>(target));
        }
    } catch (const spdlog::spdlog_ex&) {
        return nullptr; // an unusable log target must not stop a transfer
    }
    logger->set_pattern("[%H:%M:%S.%e] %v");
    // debugLog() writes at info level, so each of its lines is flushed at once and is not lost in
    // a buffer if the process crashes.
    logger->flush_on(spdlog::level::info);
    return logger;
}

// A static inside the function is constructed on first use, so the order in which other files'
// globals are initialised does not matter.
std::shared_ptr<spdlog::logger>& logger()
{
    static std::shared_ptr<spdlog::logger> instance;
    return instance;
}

} // namespace

void openDebugLog(const std::string& target)
{
    logger() = makeLogger(target);
}

bool debugLogEnabled()
{
    return logger() != nullptr;
}

void debugLog(std::string_view line)
{
    if (const auto& log = logger()) {
        // The line goes in as an argument, not as the format string, so braces in it are printed
        // as they are.
        log->info("{}", line);
    }
}

std::shared_ptr<spdlog::logger> debugLogger()
{
    if (const auto& log = logger()) {
        return log;
    }
    static const auto silent =
        std::make_shared<spdlog::logger>("silent", std::make_shared<spdlog::sinks::null_sink_mt>());
    return silent;
}

// Rethrowing is the portable way to look inside an exception_ptr; `failure` must not be null.
std::string exceptionText(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "an exception of unknown type";
    }
}

} // namespace tessaport
