/*
 * Keeps codes in three maps that have to agree: entries_ holds the state of each code, while
 * tokens_ and tickets_ lead back to a code and a role. issue and join create tokens, and every
 * grant carries a fresh ticket. redeem turns a ticket into a counted connection, which the caller
 * gives back through connectionClosed. Expired codes go when findLive meets them or when sweep
 * runs. Nothing here locks, so calls must not overlap.
 */
#include "server/code_registry.hpp"

#include "server/secret_generator.hpp"

#include <utility>
#include <vector>

namespace tessaport {
namespace {

// With at most a tenth of all codes in use, this many draws all hitting a
// used code is practically impossible.
constexpr int codeDraws = 64;

// The role's index in Entry::holders.
std::size_t slot(DeviceRole role)
{
    return role == DeviceRole::issuer ? 0 : 1;
}

} // namespace

CodeRegistry::CodeRegistry(ServerClock clock, std::chrono::seconds timeToLive, std::size_t maxLiveCodes,
                           OnExpired onExpired, ReceiverOnChannel receiverOnChannel)
    : clock_(std::move(clock)),
      timeToLive_(timeToLive),
      maxLiveCodes_(maxLiveCodes),
      onExpired_(std::move(onExpired)),
      receiverOnChannel_(std::move(receiverOnChannel))
{
}

std::optional<CodeGrant> CodeRegistry::reissue(std::string_view accessToken)
{
    const auto found = tokens_.find(std::string(accessToken));
    // A joiner's token does not count here: only the issuer gets its code back this way.
    if (found == tokens_.end() || found->second.role != DeviceRole::issuer) {
        return std::nullopt;
    }
    // A copy, because findLive may forget the code and with it erase the token binding that
    // `found` points to.
    const std::string code = found->second.code;
    Entry* entry = findLive(code);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return grant(code, *entry, DeviceRole::issuer);
}

std::optional<CodeGrant> CodeRegistry::issue()
{
    if (entries_.size() >= maxLiveCodes_) {
        // The count may include codes that have expired but were not yet removed, so these are
        // cleared before refusing.
        sweep();
        if (entries_.size() >= maxLiveCodes_) {
            return std::nullopt;
        }
    }
    for (int draw = 0; draw < codeDraws; ++draw) {
        std::string code = generateCode();
        // For an expired code findLive also removes the old entry, so the entry created below
        // starts without old holders or connections.
        if (findLive(code) != nullptr) {
            continue;
        }
        Entry& entry = entries_[code];
        entry.serial = nextSerial_++;
        Holder& issuer = entry.holders[slot(DeviceRole::issuer)];
        issuer.token = generateSecret();
        tokens_[issuer.token] = Binding{code, DeviceRole::issuer};
        return grant(code, entry, DeviceRole::issuer);
    }
    return std::nullopt;
}

JoinOutcome CodeRegistry::join(std::string_view code, std::string_view accessToken)
{
    const std::string key(code);
    Entry* entry = findLive(key);
    if (entry == nullptr) {
        return {};
    }
    Holder& joiner = entry->holders[slot(DeviceRole::joiner)];
    bool replaced = false;
    // The test for an empty token matters: before the first join the stored token is empty too,
    // and a caller without a token would pass as the current joiner and never get one.
    if (accessToken.empty() || accessToken != joiner.token) {
        replaced = !joiner.token.empty();
        if (replaced && joinerPresent(key, *entry)) {
            return JoinOutcome{.inUse = true};
        }
        // The earlier joiner's token stops working here, and grant() below does the same for its
        // ticket. On a first join there is nothing to erase.
        tokens_.erase(joiner.token);
        joiner.token = generateSecret();
        tokens_[joiner.token] = Binding{key, DeviceRole::joiner};
    }
    return JoinOutcome{.grant = grant(key, *entry, DeviceRole::joiner), .replaced = replaced};
}

bool CodeRegistry::joinerPresent(const std::string& code, const Entry& entry) const
{
    const Holder& joiner = entry.holders[slot(DeviceRole::joiner)];
    // A ticket granted at 10 s and not redeemed keeps the joiner present until just before 15 s;
    // after that only a connection or an open channel does.
    const bool ticketDue = !joiner.ticket.empty() && clock_() - joiner.ticketGranted < ticketGrace;
    return joiner.connections > 0 || ticketDue || (receiverOnChannel_ && receiverOnChannel_(code));
}

std::optional<TicketClaim> CodeRegistry::redeem(std::string_view ticket)
{
    const auto found = tickets_.find(std::string(ticket));
    if (found == tickets_.end()) {
        return std::nullopt;
    }
    // Copied before the erase invalidates `found`. The ticket goes before the code is looked up,
    // so it is used up even when the code has expired.
    const Binding binding = found->second;
    tickets_.erase(found);
    Entry* entry = findLive(binding.code);
    if (entry == nullptr) {
        return std::nullopt;
    }
    Holder& holder = entry->holders[slot(binding.role)];
    // Without this, joinerPresent would still take the ticket as due after the connection it
    // opened had closed.
    holder.ticket.clear();
    ++holder.connections;
    entry->lastActive = clock_();
    return TicketClaim{binding.code, binding.role, entry->serial};
}

void CodeRegistry::connectionClosed(const std::string& code, DeviceRole role)
{
    const auto found = entries_.find(code);
    if (found == entries_.end()) {
        return;
    }
    Holder& holder = found->second.holders[slot(role)];
    // An extra close would wrap the unsigned count to a huge value, and the code would never
    // expire.
    if (holder.connections == 0) {
        return;
    }
    --holder.connections;
    // The idle time starts anew, so after its last connection closes the code still lives for the
    // full time to live.
    found->second.lastActive = clock_();
}

void CodeRegistry::sweep()
{
    // Collected first, because forget() erases from entries_ and would invalidate the iterator of
    // the loop.
    std::vector<std::string> idle;
    for (const auto& [code, entry] : entries_) {
        if (expired(entry)) {
            idle.push_back(code);
        }
    }
    for (const auto& code : idle) {
        forget(code);
    }
}

CodeRegistry::Entry* CodeRegistry::findLive(const std::string& code)
{
    const auto found = entries_.find(code);
    if (found == entries_.end()) {
        return nullptr;
    }
    if (expired(found->second)) {
        forget(code);
        return nullptr;
    }
    return &found->second;
}

bool CodeRegistry::expired(const Entry& entry) const
{
    // Idle time alone is not enough: a code with a connection of either device stays, however long
    // ago it was last active.
    return entry.connections() == 0 && clock_() - entry.lastActive >= timeToLive_;
}

void CodeRegistry::forget(const std::string& code)
{
    const auto found = entries_.find(code);
    if (found == entries_.end()) {
        return;
    }
    for (const Holder& holder : found->second.holders) {
        tokens_.erase(holder.token);
        tickets_.erase(holder.ticket);
    }
    // `code` is still needed for the callback, so callers must not pass a reference to the map's
    // own key. The callback runs last and finds the code already gone from the registry.
    entries_.erase(found);
    if (onExpired_) {
        onExpired_(code);
    }
}

CodeGrant CodeRegistry::grant(const std::string& code, Entry& entry, DeviceRole role)
{
    // One outstanding ticket per device: a newer request makes the older unusable.
    Holder& holder = entry.holders[slot(role)];
    // Has to come before the new ticket overwrites the old one, which is the key needed to find it
    // in tickets_.
    tickets_.erase(holder.ticket);
    holder.ticket = generateSecret();
    holder.ticketGranted = clock_();
    tickets_[holder.ticket] = Binding{code, role};
    entry.lastActive = clock_();
    return CodeGrant{code, holder.token, holder.ticket, entry.serial};
}

} // namespace tessaport
