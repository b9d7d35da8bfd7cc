/*
 * Keeps one spell of refusals: its start, a count and a set of addresses. The refusal that opens a
 * spell is logged by refused(), and later ones are counted. Once the interval has passed, flush()
 * logs the count and starts the next spell, or ends a spell that counted nothing.
 */
#include "server/refusal_log.hpp"

#include <spdlog/spdlog.h>

#include <utility>

namespace tessaport {
namespace {

// Many addresses are told as "more than" this many; the set stays small however wide the flood.
constexpr std::size_t maxAddressesTold = 1000;

// 2931 as "2,931".
std::string grouped(std::size_t number)
{
    std::string digits = std::to_string(number);
    // Works from the end, so an insertion does not shift the positions still to come: 1234567
    // becomes 1234,567, then 1,234,567.
    for (auto position = digits.size(); position > 3; position -= 3) {
        digits.insert(position - 3, ",");
    }
    return digits;
}

} // namespace

RefusalLog::RefusalLog(Kind kind, std::shared_ptr<spdlog::logger> log, std::chrono::seconds interval, Clock clock)
    : kind_(kind), log_(std::move(log)), interval_(interval), clock_(std::move(clock))
{
}

RefusalLog::~RefusalLog()
{
    if (count_ > 0) {
        logCount(clock_());
    }
}

void RefusalLog::refused(const std::string& address)
{
    const auto now = clock_();
    // An overdue count goes out first, so this refusal belongs to the spell that follows it.
    if (spellStart_ && now - *spellStart_ >= interval_) {
        flush();
    }
    if (!spellStart_) {
        log_->warn("{}{}{}", kind_.lead, address, kind_.tail);
        spellStart_ = now;
        return;
    }
    ++count_;
    // The set can reach 1,001 entries, one past the limit, which lets logCount() tell more than
    // 1,000 from exactly 1,000.
    if (addresses_.size() <= maxAddressesTold) {
        addresses_.insert(address);
    }
}

void RefusalLog::flush()
{
    const auto now = clock_();
    if (!spellStart_ || now - *spellStart_ < interval_) {
        return;
    }
    if (count_ == 0) {
        // A spell of one refusal, logged when it came: the next one is news again.
        spellStart_.reset();
        return;
    }
    logCount(now);
    spellStart_ = now;
}

void RefusalLog::logCount(std::chrono::steady_clock::time_point now)
{
    // Rounded up: 10.2 s is told as 11.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(now - spellStart_.value_or(now)).count();
    const std::string addresses =
        addresses_.size() > maxAddressesTold ? "more than " + grouped(maxAddressesTold) : grouped(addresses_.size());
    log_->warn("{} {} {} from {} {} in the last {} s", kind_.verb, grouped(count_),
               count_ == 1 ? kind_.singular : kind_.plural, addresses, addresses_.size() == 1 ? "address" : "addresses",
               seconds);
    count_ = 0;
    addresses_.clear();
}

} // namespace tessaport
