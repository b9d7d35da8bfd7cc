/*
 * Puts codes, relaying and rate limits behind the one RendezvousStore interface, with coroutines
 * for the calls that are awaited and plain functions for those that are done when they return.
 */
#pragma once

#include "server/address_rate_limiter.hpp"
#include "server/code_registry.hpp"
#include "server/relay_hub.hpp"
#include "server/rendezvous_store.hpp"
#include "server/server_config.hpp"

namespace tessaport {

// The state of a single server, kept in its own memory: needs no set-up and
// is lost when the server stops.
class MemoryStore final : public RendezvousStore {
public:
    explicit MemoryStore(const ServerConfig& config);

    // Strings are taken by value because a coroutine starts only when it is awaited; a reference
    // could be left dangling by then.
    boost::asio::awaitable<std::optional<CodeGrant>> reissue(std::string accessToken) override;
    boost::asio::awaitable<std::optional<CodeGrant>> issue() override;
    boost::asio::awaitable<JoinOutcome> join(std::string code, std::string accessToken) override;
    boost::asio::awaitable<std::optional<TicketClaim>> redeem(std::string ticket) override;
    void connectionClosed(const std::string& code, DeviceRole role) override;
    std::size_t liveCodes() const override;

    boost::asio::awaitable<std::optional<std::chrono::seconds>> take(RateLimit limit, std::string address) override;
    boost::asio::awaitable<void> giveBack(RateLimit limit, std::string address) override;

    boost::asio::awaitable<RelayMembership> attach(std::string code, DeviceRole role,
                                                   std::weak_ptr<RelayPeer> peer) override;
    boost::asio::awaitable<RelayOutcome> relay(RelayMembership from, std::string text) override;
    void detach(const RelayMembership& member) override;

    void sweep() override;

private:
    AddressRateLimiter& limiter(RateLimit limit);

    // Declared before registry_ because the registry's callback uses it: members are built in this
    // order and destroyed in reverse, so the hub is there whenever the registry calls.
    RelayHub hub_;
    CodeRegistry registry_;
    AddressRateLimiter failedJoins_;
    AddressRateLimiter failedJoinsInAll_; // one key for every address
    AddressRateLimiter newCodes_;
};

} // namespace tessaport
