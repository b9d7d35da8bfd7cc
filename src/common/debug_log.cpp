#include "common/debug_log.hpp"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace tessaport {
namespace {

std::shared_ptr<spdlog::logger> makeLogger()
{
    const char* target = std::getenv("TESSAPORT_LOG");
    if (target == nullptr || *target == '\0') {
        return nullptr;
    }
    std::shared_ptr<spdlog::logger> logger;
    try {
        if (std::string(target) == "stderr") {
            logger = std::make_shared<spdlog::logger>("tessaport", std::make_shared<spdlog::sinks::stderr_sink_mt>());
        } else {
            logger = std::make_shared<spdlog::logger>("tessaport",
                std::make_shared<spdlog::sinks::basic_file_sink_mt>(target));
        }
    } catch (const spdlog::spdlog_ex&) {
        return nullptr; // an unusable log target must not stop a transfer
    }
    logger->set_pattern("[%H:%M:%S.%e] %v");
    logger->flush_on(spdlog::level::info);
    return logger;
}

const std::shared_ptr<spdlog::logger>& logger()
{
    static const std::shared_ptr<spdlog::logger> instance = makeLogger();
    return instance;
}

} // namespace

bool debugLogEnabled()
{
    return logger() != nullptr;
}

void debugLog(std::string_view line)
{
    if (const auto& log = logger()) {
        log->info("{}", line);
    }
}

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
