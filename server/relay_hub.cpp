/*
 * Keeps a room of two places per code and moves text frames between them. A connection enters
 * through attach(), which numbers it and may pair it, and the membership it gets back must
 * accompany its calls to relay() and detach(). The number tells a current connection from one that
 * has been replaced, so late calls from an old connection leave its successor alone.
 */
#include "server/relay_hub.hpp"

#include "server/relay_frame.hpp"

#include <utility>

namespace tessaport {

RelayHub::RelayHub(std::size_t maxQueuedMessages, std::size_t maxQueuedBytes)
    : maxQueuedMessages_(maxQueuedMessages), maxQueuedBytes_(maxQueuedBytes)
{
}

RelayMembership RelayHub::attach(const std::string& code, DeviceRole role, std::weak_ptr<RelayPeer> peer)
{
    Room& room = rooms_[code];
    Place& own = place(room, role);
    if (const auto older = own.peer.lock()) {
        older->close(RelayCloseReason::replaced);
    }
    // What the older connection sent and the other device has not seen yet
    // belongs to an exchange that its successor starts again.
    clearWaiting(place(room, otherRole(role)));

    own.peer = std::move(peer);
    own.id = nextId_++;
    own.partner = 0;
    own.spoke = false;
    Place& other = place(room, otherRole(role));
    // A connection that has spoken to an earlier partner is not paired again. Say 1 and 2 are
    // paired and 3 replaces 2: if 1 has spoken, 3 stays unpaired and its frames wait for the
    // successor of 1; if 1 was silent, 1 and 3 become partners.
    if (other.id != 0 && (other.partner == 0 || !other.spoke)) {
        own.partner = other.id;
        other.partner = own.id;
    }
    if (const auto current = own.peer.lock()) {
        for (auto& text : own.waiting) {
            current->deliver(std::move(text));
        }
    }
    clearWaiting(own);
    return RelayMembership{code, role, own.id};
}

RelayOutcome RelayHub::relay(const RelayMembership& from, std::string text)
{
    const auto found = rooms_.find(from.code);
    if (found == rooms_.end() || place(found->second, from.role).id != from.id) {
        return RelayOutcome::droppedReplaced;
    }
    if (const auto refused = refusedFrame(text, from.code)) {
        return *refused;
    }

    Place& own = place(found->second, from.role);
    Place& other = place(found->second, otherRole(from.role));
    // The partner has left or been replaced. A sender that has not spoken becomes unpaired, and
    // its frame is queued below for the next connection.
    if (own.partner != 0 && own.partner != other.id) {
        if (own.spoke) {
            return RelayOutcome::droppedPeerLeft;
        }
        own.partner = 0;
    }
    if (own.partner != 0) {
        if (const auto peer = other.peer.lock()) {
            own.spoke = true;
            peer->deliver(std::move(text));
            return RelayOutcome::passed;
        }
    }
    // Reached when unpaired, or when the partner's peer object is already gone. A frame that
    // exactly fills the byte limit is still accepted.
    if (other.waiting.size() >= maxQueuedMessages_ || other.waitingBytes + text.size() > maxQueuedBytes_) {
        return RelayOutcome::droppedQueueFull;
    }
    own.spoke = true;
    other.waitingBytes += text.size();
    other.waiting.push_back(std::move(text));
    return RelayOutcome::queued;
}

void RelayHub::detach(const RelayMembership& member)
{
    const auto found = rooms_.find(member.code);
    if (found == rooms_.end()) {
        return;
    }
    Place& own = place(found->second, member.role);
    if (own.id != member.id) {
        return; // already replaced; the successor owns the place
    }
    own.peer.reset();
    own.id = 0;
    own.partner = 0;
    own.spoke = false;
    // What this connection sent goes with it; frames waiting for its own role stay, as the other
    // device sent those.
    clearWaiting(place(found->second, otherRole(member.role)));
}

void RelayHub::forget(const std::string& code)
{
    rooms_.erase(code);
}

RelayHub::Place& RelayHub::place(Room& room, DeviceRole role)
{
    return room[role == DeviceRole::issuer ? 0 : 1];
}

void RelayHub::clearWaiting(Place& place)
{
    place.waiting.clear();
    place.waitingBytes = 0;
}

} // namespace tessaport
