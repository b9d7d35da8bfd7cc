/*
 * Keeps a queue of event times per address, oldest first, and works out from it how long the
 * address must wait. Asking with blockedFor adds no event; the caller does that with record. Both
 * drop outdated times first, and sweep removes addresses whose queue has become empty.
 */
#include "server/address_rate_limiter.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tessaport {

AddressRateLimiter::AddressRateLimiter(ServerClock clock, std::size_t limit, std::chrono::seconds window)
    : clock_(std::move(clock)), limit_(limit), window_(window)
{
}

std::optional<std::chrono::seconds> AddressRateLimiter::blockedFor(const std::string& address)
{
    const auto found = events_.find(address);
    if (found == events_.end()) {
        return std::nullopt;
    }
    auto& events = found->second;
    dropOld(events);
    if (events.size() < limit_) {
        return std::nullopt;
    }
    // With a limit of 3, a window of 60 s and events at 0, 10 and 20 s, asking at 25.4 s gives
    // 34.6, rounded up to 35. The clock is read again after dropOld, so the difference can reach
    // zero; the minimum of one second covers that.
    const auto wait = std::chrono::ceil<std::chrono::seconds>(events.front() + window_ - clock_());
    return std::max(wait, std::chrono::seconds(1));
}

void AddressRateLimiter::record(const std::string& address)
{
    auto& events = events_[address];
    dropOld(events);
    events.push_back(clock_());
    // Only the newest `limit_` events can decide a wait.
    while (events.size() > std::max<std::size_t>(limit_, 1)) {
        events.pop_front();
    }
}

void AddressRateLimiter::forgetNewest(const std::string& address)
{
    const auto found = events_.find(address);
    if (found != events_.end() && !found->second.empty()) {
        found->second.pop_back();
    }
}

void AddressRateLimiter::sweep()
{
    for (auto entry = events_.begin(); entry != events_.end();) {
        dropOld(entry->second);
        // erase returns the next entry, which keeps the loop valid after a removal.
        entry = entry->second.empty() ? events_.erase(entry) : std::next(entry);
    }
}

void AddressRateLimiter::dropOld(std::deque<std::chrono::steady_clock::time_point>& events) const
{
    const auto now = clock_();
    // An event exactly as old as the window no longer counts.
    while (!events.empty() && now - events.front() >= window_) {
        events.pop_front();
    }
}

} // namespace tessaport
