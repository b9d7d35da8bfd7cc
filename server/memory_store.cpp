#include "server/memory_store.hpp"

#include <utility>

namespace tessaport {

namespace asio = boost::asio;

MemoryStore::MemoryStore(const ServerConfig& config)
    : hub_(config.limits.maxQueuedMessages, config.limits.maxQueuedBytes),
      registry_(config.clock, config.codeTtl, config.limits.maxLiveCodes,
                [this](const std::string& code) { hub_.forget(code); }),
      failedJoins_(config.clock, config.limits.failedJoinsPerMinute, rateWindow),
      failedJoinsInAll_(config.clock, config.limits.failedJoinsPerMinuteInAll, rateWindow),
      newCodes_(config.clock, config.limits.newCodesPerMinute, rateWindow)
{
}

asio::awaitable<std::optional<CodeGrant>> MemoryStore::reissue(std::string accessToken)
{
    co_return registry_.reissue(accessToken);
}

asio::awaitable<std::optional<CodeGrant>> MemoryStore::issue()
{
    co_return registry_.issue();
}

asio::awaitable<std::optional<CodeGrant>> MemoryStore::join(std::string code, std::string accessToken)
{
    co_return registry_.join(code, accessToken);
}

asio::awaitable<std::optional<TicketClaim>> MemoryStore::redeem(std::string ticket)
{
    co_return registry_.redeem(ticket);
}

void MemoryStore::connectionClosed(const std::string& code)
{
    registry_.connectionClosed(code);
}

std::size_t MemoryStore::liveCodes() const
{
    return registry_.liveCodes();
}

asio::awaitable<std::optional<std::chrono::seconds>> MemoryStore::heldBackFor(RateLimit limit, std::string address)
{
    auto wait = limiter(limit).blockedFor(address);
    if (limit == RateLimit::failedJoins) {
        wait = std::max(wait, failedJoinsInAll_.blockedFor(std::string(allAddresses)));
    }
    co_return wait;
}

asio::awaitable<void> MemoryStore::record(RateLimit limit, std::string address)
{
    limiter(limit).record(address);
    if (limit == RateLimit::failedJoins) {
        failedJoinsInAll_.record(std::string(allAddresses));
    }
    co_return;
}

asio::awaitable<RelayMembership> MemoryStore::attach(std::string code, DeviceRole role, std::weak_ptr<RelayPeer> peer)
{
    co_return hub_.attach(code, role, std::move(peer));
}

asio::awaitable<RelayOutcome> MemoryStore::relay(RelayMembership from, std::string text)
{
    co_return hub_.relay(from, std::move(text));
}

void MemoryStore::detach(const RelayMembership& member)
{
    hub_.detach(member);
}

void MemoryStore::sweep()
{
    registry_.sweep();
    failedJoins_.sweep();
    failedJoinsInAll_.sweep();
    newCodes_.sweep();
}

AddressRateLimiter& MemoryStore::limiter(RateLimit limit)
{
    return limit == RateLimit::newCodes ? newCodes_ : failedJoins_;
}

} // namespace tessaport
