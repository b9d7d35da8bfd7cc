#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace spdlog {
class logger;
}

namespace tessaport {

// Logs refusals of one kind at most once per interval, so that one address
// cannot fill the disk with log lines: the first refusal of a quiet spell at
// once, with its address, then how many followed, e.g. "refused 2,931
// connections from 1 address in the last 10 s".
class RefusalLog {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Kind {
        // The first refusal's line is lead + address + tail.
        std::string_view lead;
        std::string_view tail;
        // The count's line: verb, the count, then one of the nouns.
        std::string_view verb;
        std::string_view singular;
        std::string_view plural;
    };

    static constexpr std::chrono::seconds defaultInterval{10};

    RefusalLog(
        Kind kind, std::shared_ptr<spdlog::logger> log, std::chrono::seconds interval = defaultInterval,
        Clock clock = [] { return std::chrono::steady_clock::now(); });
    // What is still counted is logged, however short its spell.
    ~RefusalLog();
    RefusalLog(const RefusalLog&) = delete;
    RefusalLog& operator=(const RefusalLog&) = delete;

    void refused(const std::string& address);
    // Logs the count once its interval has passed; called now and then, so
    // that the end of a flood is logged without waiting for another refusal.
    void flush();

private:
    void logCount(std::chrono::steady_clock::time_point now);

    Kind kind_;
    std::shared_ptr<spdlog::logger> log_;
    std::chrono::seconds interval_;
    Clock clock_;
    // Set while refusals are counted instead of logged one by one.
    std::optional<std::chrono::steady_clock::time_point> spellStart_;
    std::size_t count_ = 0;
    std::unordered_set<std::string> addresses_;
};

} // namespace tessaport
