#pragma once

#include "server/device_role.hpp"
#include "server/server_config.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessaport {

// What a device gets for one request: the code, its bearer token and a
// one-time ticket for its relay connection.
struct CodeGrant {
    std::string code;
    std::string accessToken;
    std::string ticket;
    // Names the code in logs, where the code itself must not appear.
    std::uint64_t serial = 0;
};

// What a join came to: a grant, or why there is none.
struct JoinOutcome {
    std::optional<CodeGrant> grant;
    // The code is live but its receiver still takes part: the join is refused.
    bool inUse = false;
    // The grant took the place of an earlier receiver that had gone.
    bool replaced = false;
};

struct TicketClaim {
    std::string code;
    DeviceRole role = DeviceRole::issuer;
    std::uint64_t serial = 0;
};

// The live codes with their tokens and tickets. A code lives while it is used:
// it expires once it has been idle for the time to live and no relay
// connection holds it.
class CodeRegistry {
public:
    using OnExpired = std::function<void(const std::string& code)>;
    // Whether the code's receiver is on an open channel with the sender, as
    // only a program that embeds the rendezvous can tell.
    using ReceiverOnChannel = std::function<bool(const std::string& code)>;

    // A ticket granted this recently and not yet used is about to be.
    static constexpr std::chrono::seconds ticketGrace{5};

    CodeRegistry(ServerClock clock, std::chrono::seconds timeToLive, std::size_t maxLiveCodes, OnExpired onExpired,
                 ReceiverOnChannel receiverOnChannel = {});

    // The live code that `accessToken` was issued with, with a fresh ticket.
    std::optional<CodeGrant> reissue(std::string_view accessToken);
    // A new code; none when the allowed number of codes is in use.
    std::optional<CodeGrant> issue();
    // Joins a live code. The joiner keeps its token when it presents the
    // current one. Anyone else becomes the joiner with a new token only once
    // the earlier joiner has gone: it holds no relay connection, no ticket
    // it was just given, and no open channel.
    JoinOutcome join(std::string_view code, std::string_view accessToken);
    // Uses up a ticket. Its code then counts as held until connectionClosed().
    std::optional<TicketClaim> redeem(std::string_view ticket);
    void connectionClosed(const std::string& code, DeviceRole role);

    // Forgets every code that has expired.
    void sweep();
    std::size_t liveCodes() const { return entries_.size(); }

private:
    struct Holder {
        std::string token;
        std::string ticket;
        std::chrono::steady_clock::time_point ticketGranted;
        std::size_t connections = 0;
    };
    struct Entry {
        std::uint64_t serial = 0;
        std::array<Holder, 2> holders;
        std::chrono::steady_clock::time_point lastActive;
        std::size_t connections() const { return holders[0].connections + holders[1].connections; }
    };
    struct Binding {
        std::string code;
        DeviceRole role = DeviceRole::issuer;
    };

    Entry* findLive(const std::string& code);
    bool joinerPresent(const std::string& code, const Entry& entry) const;
    bool expired(const Entry& entry) const;
    void forget(const std::string& code);
    CodeGrant grant(const std::string& code, Entry& entry, DeviceRole role);

    ServerClock clock_;
    std::chrono::seconds timeToLive_;
    std::size_t maxLiveCodes_;
    OnExpired onExpired_;
    ReceiverOnChannel receiverOnChannel_;
    std::uint64_t nextSerial_ = 1;
    std::unordered_map<std::string, Entry> entries_;
    std::unordered_map<std::string, Binding> tokens_;
    std::unordered_map<std::string, Binding> tickets_;
};

} // namespace tessaport
