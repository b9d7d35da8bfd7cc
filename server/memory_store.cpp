/*
 * Answers the store's calls from a code registry, a relay hub and three rate limiters held in this
 * process. The coroutines do not suspend inside: each does its work in one go, so no other call on
 * the same thread can come between a check and its update. The registry is linked to the hub by a
 * callback that makes the hub forget a code.
 */
#include "server/memory_store.hpp"

#include "server/code_offers.hpp"

#include <utility>

namespace tessaport {

namespace asio = boost::asio;

namespace {

// The returned function shares ownership of the offers, so they live as long as the registry may
// ask them. Without offers the registry gets an empty value.
CodeRegistry::ReceiverOnChannel receiverOnChannel(const std::shared_ptr<CodeOffers>& owner)
{
    if (!owner) {
        return {};
    }
    return [owner](const std::string& code) { return owner->receiverOnChannel(code); };
}

} // namespace

MemoryStore::MemoryStore(const ServerConfig& config)
    : hub_(config.limits.maxQueuedMessages, config.limits.maxQueuedBytes),
      registry_(
          config.clock, config.codeTtl, config.limits.maxLiveCodes,
          [this](const std::string& code) { hub_.forget(code); }, receiverOnChannel(config.codeOffers)),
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

asio::awaitable<JoinOutcome> MemoryStore::join(std::string code, std::string accessToken)
{
    co_return registry_.join(code, accessToken);
}

asio::awaitable<std::optional<TicketClaim>> MemoryStore::redeem(std::string ticket)
{
    co_return registry_.redeem(ticket);
}

void MemoryStore::connectionClosed(const std::string& code, DeviceRole role)
{
    registry_.connectionClosed(code, role);
}

std::size_t MemoryStore::liveCodes() const
{
    return registry_.liveCodes();
}

asio::awaitable<std::optional<std::chrono::seconds>> MemoryStore::take(RateLimit limit, std::string address)
{
    const std::string all(allAddresses);
    auto wait = limiter(limit).blockedFor(address);
    if (limit == RateLimit::failedJoins) {
        // An empty wait counts as less than any time, so max gives the longer wait or the only
        // one: 5 s for the address and 12 s in all give 12 s.
        wait = std::max(wait, failedJoinsInAll_.blockedFor(all));
    }
    if (wait) {
        co_return wait;
    }
    // Recorded only after both limits let the attempt through, so a refused one uses up neither.
    limiter(limit).record(address);
    if (limit == RateLimit::failedJoins) {
        failedJoinsInAll_.record(all);
    }
    co_return std::nullopt;
}

// Undoes one take(), so it has to remove from the same limiters that take() recorded in.
asio::awaitable<void> MemoryStore::giveBack(RateLimit limit, std::string address)
{
    limiter(limit).forgetNewest(address);
    if (limit == RateLimit::failedJoins) {
        failedJoinsInAll_.forgetNewest(std::string(allAddresses));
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

// Does not give the limiter for all addresses together; take() and giveBack() add that one
// themselves.
AddressRateLimiter& MemoryStore::limiter(RateLimit limit)
{
    return limit == RateLimit::newCodes ? newCodes_ : failedJoins_;
}

} // namespace tessaport
