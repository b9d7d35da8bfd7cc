/*
 * Keeps, under one mutex, what a sender and its rendezvous share about codes and receivers.
 * offersFor turns a receiver's share into offers for the published codes and stores the proof
 * expected back in slots_; provenCode later spends such a slot and names its code. The other
 * methods carry news: challenges and replacements go to the sender through watch_, while its
 * answers, channel state and failed proofs wait here for the rendezvous.
 */
#include "connection/published_code_offers.hpp"

#include "connection/code_authentication.hpp"

#include <sodium.h>

#include <algorithm>
#include <utility>

namespace tessaport {
namespace {

std::string newSlot()
{
    std::array<std::uint8_t, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    // Sixteen bytes give 32 hex digits, and sodium_bin2hex also writes a terminating zero: 33
    // characters, of which pop_back removes the last.
    std::string slot(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(slot.data(), slot.size(), bytes.data(), bytes.size());
    slot.pop_back();
    return slot;
}

} // namespace

void PublishedCodeOffers::publish(const std::string& code)
{
    std::lock_guard lock(mutex_);
    if (std::find(codes_.begin(), codes_.end(), code) == codes_.end()) {
        codes_.push_back(code);
    }
}

std::vector<CodeOffer> PublishedCodeOffers::offersFor(std::string_view share)
{
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // Expired slots go first, so that they do not count towards maxSlots below.
    std::erase_if(slots_, [now](const auto& entry) { return entry.second.expiry <= now; });
    std::vector<CodeOffer> offers;
    for (const auto& code : codes_) {
        // With 256 live slots no offer is made until some expire or are spent.
        if (slots_.size() >= maxSlots || offers.size() >= maxCodeOffers) {
            break;
        }
        // A fresh secret for every offer: each answers one guess only.
        CodeAuthentication authentication(code, true);
        std::string slot = newSlot();
        const auto key = authentication.keyWith(share, slot, "");
        if (!key) {
            return {};
        }
        auto confirmation = key->confirmation(rendezvousEnd, receiverEnd);
        // The slot text is copied as the map key here and moved into the offer on the next line,
        // so the order matters.
        slots_[slot] = Slot{code, std::move(confirmation.expectedProof), now + slotLifetime};
        offers.push_back({std::move(slot), authentication.ownShare(), std::move(confirmation.ownProof)});
    }
    return offers;
}

std::optional<std::string> PublishedCodeOffers::provenCode(std::string_view slot, std::string_view proof)
{
    std::lock_guard lock(mutex_);
    const auto found = slots_.find(std::string(slot));
    if (found == slots_.end()) {
        return std::nullopt;
    }
    // Removed before the proof is checked: a slot serves one attempt, right or wrong, and a second
    // try finds nothing.
    const Slot taken = std::move(found->second);
    slots_.erase(found);
    if (taken.expiry <= std::chrono::steady_clock::now() || !sameProof(proof, taken.expectedProof)) {
        return std::nullopt;
    }
    return taken.code;
}

void PublishedCodeOffers::watchReceivers(ReceiverWatch watch)
{
    std::lock_guard lock(mutex_);
    watch_ = std::move(watch);
}

void PublishedCodeOffers::setReceiverOnChannel(const std::string& code, bool onChannel)
{
    std::lock_guard lock(mutex_);
    if (onChannel) {
        onChannel_.insert(code);
    } else {
        onChannel_.erase(code);
    }
}

void PublishedCodeOffers::addFailedProof(const std::string& code)
{
    std::lock_guard lock(mutex_);
    // One per failed attempt: a handful at most between two requests.
    if (failedProofs_.size() < maxSlots) {
        failedProofs_.push_back(code);
    }
}

bool PublishedCodeOffers::receiverOnChannel(const std::string& code)
{
    std::lock_guard lock(mutex_);
    return onChannel_.contains(code);
}

void PublishedCodeOffers::answerChallenge(const std::string& code, bool answered)
{
    std::lock_guard lock(mutex_);
    challenged_.erase(code);
    if (!answered) {
        onChannel_.erase(code);
    }
}

void PublishedCodeOffers::receiverChallenged(const std::string& code)
{
    std::function<void(const std::string&)> onChallenged;
    {
        std::lock_guard lock(mutex_);
        onChallenged = watch_.onChallenged;
        // Marked before the callback runs, so that an answer given from within it clears the mark.
        // Without a callback nothing is marked, as nobody would answer.
        if (onChallenged) challenged_.insert(code);
    }
    // Called after the lock is released: the callback may call answerChallenge, which takes the
    // same non-recursive mutex.
    if (onChallenged) onChallenged(code);
}

bool PublishedCodeOffers::challengePending(const std::string& code)
{
    std::lock_guard lock(mutex_);
    return challenged_.contains(code);
}

void PublishedCodeOffers::receiverReplaced(const std::string& code)
{
    std::function<void(const std::string&)> onReplaced;
    {
        std::lock_guard lock(mutex_);
        // Whoever replaced it is not on the channel yet.
        onChannel_.erase(code);
        onReplaced = watch_.onReplaced;
    }
    if (onReplaced) onReplaced(code);
}

std::vector<std::string> PublishedCodeOffers::takeFailedProofs()
{
    std::lock_guard lock(mutex_);
    // Hands over the list and leaves an empty one, so each failure is reported once.
    return std::exchange(failedProofs_, {});
}

} // namespace tessaport
