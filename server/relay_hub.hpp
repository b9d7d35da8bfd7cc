#pragma once

#include "server/device_role.hpp"
#include "server/relay_peer.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

namespace tessaport {

// A connection's place in the hub, handed out by attach().
struct RelayMembership {
    std::string code;
    DeviceRole role = DeviceRole::issuer;
    std::uint64_t id = 0;
};

enum class RelayOutcome {
    passed,
    queued,
    droppedNotJson,
    droppedWrongKey,
    droppedQueueFull,
    droppedReplaced,
    droppedPeerLeft,
};

// Pairs the two devices of each code and passes their messages across.
// Messages for a device that is not connected wait for it, in order; they are
// dropped when the device that sent them leaves or is replaced, since its
// successor starts the exchange afresh.
// A connection carries one exchange: it is paired with the other device's
// connection that it meets. Once that one has gone, a connection that has
// said nothing yet meets the other device's next connection; one that has
// spoken is stale, its attempt over: its words are dropped, and what the other
// device's next connection sends waits for this device's next connection.
class RelayHub {
public:
    RelayHub(std::size_t maxQueuedMessages, std::size_t maxQueuedBytes);

    // Takes the role's place for the code: an older connection there is
    // closed, and what waits for the role is delivered to the new one.
    RelayMembership attach(const std::string& code, DeviceRole role, std::weak_ptr<RelayPeer> peer);
    // Passes one text frame, unchanged, to the other device of the code.
    RelayOutcome relay(const RelayMembership& from, std::string text);
    void detach(const RelayMembership& member);
    // Drops everything kept for an expired code.
    void forget(const std::string& code);

private:
    struct Place {
        std::weak_ptr<RelayPeer> peer;
        std::uint64_t id = 0;
        // The other role's connection this one exchanges with; 0 while unpaired.
        std::uint64_t partner = 0;
        bool spoke = false;
        // Messages for this role, sent by the other role's current connection.
        std::deque<std::string> waiting;
        std::size_t waitingBytes = 0;
    };
    using Room = std::array<Place, 2>;

    static Place& place(Room& room, DeviceRole role);
    static void clearWaiting(Place& place);

    std::size_t maxQueuedMessages_;
    std::size_t maxQueuedBytes_;
    std::uint64_t nextId_ = 1;
    std::unordered_map<std::string, Room> rooms_;
};

} // namespace tessaport
