#pragma once

#include "server/code_registry.hpp"
#include "server/device_role.hpp"
#include "server/relay_hub.hpp"
#include "server/relay_peer.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tessaport {

// The shared state cannot be reached; answered with 503.
class StoreUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The two counters that hold a client address back, each counting per minute.
// Failed joins also count once more for all addresses together.
enum class RateLimit { newCodes, failedJoins };
inline constexpr std::chrono::seconds rateWindow{60};
// The key of that count, which no client address can have.
inline constexpr std::string_view allAddresses = "*";

// Everything the connections of a server share about codes: the codes with
// their tokens and tickets, the per-address limits and the relay between the
// two devices of a code. Kept in this process or in Redis, where several
// instances share it. Calls may throw StoreUnavailable.
class RendezvousStore {
public:
    virtual ~RendezvousStore() = default;

    // See CodeRegistry for what each of these does.
    virtual boost::asio::awaitable<std::optional<CodeGrant>> reissue(std::string accessToken) = 0;
    virtual boost::asio::awaitable<std::optional<CodeGrant>> issue() = 0;
    virtual boost::asio::awaitable<JoinOutcome> join(std::string code, std::string accessToken) = 0;
    virtual boost::asio::awaitable<std::optional<TicketClaim>> redeem(std::string ticket) = 0;
    virtual void connectionClosed(const std::string& code, DeviceRole role) = 0;
    // Codes alive at once, for the log when none is free.
    virtual std::size_t liveCodes() const = 0;

    // Counts one event for `address` in one step with the check, so that
    // requests in parallel cannot all pass it; when the address has to wait,
    // counts nothing and says how long. For failed joins, the longer of the
    // address's wait and that of all addresses.
    virtual boost::asio::awaitable<std::optional<std::chrono::seconds>> take(RateLimit limit, std::string address) = 0;
    // Uncounts an event that take() counted, for a request that succeeded.
    virtual boost::asio::awaitable<void> giveBack(RateLimit limit, std::string address) = 0;

    // See RelayHub.
    virtual boost::asio::awaitable<RelayMembership> attach(std::string code, DeviceRole role,
                                                           std::weak_ptr<RelayPeer> peer) = 0;
    virtual boost::asio::awaitable<RelayOutcome> relay(RelayMembership from, std::string text) = 0;
    virtual void detach(const RelayMembership& member) = 0;

    // Forgets what has expired; called every few seconds.
    virtual void sweep() = 0;
    // Lets go of outside connections while the event loop still exists.
    virtual void shutDown() {}
};

} // namespace tessaport
