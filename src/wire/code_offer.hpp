#pragma once

#include "common/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaport {

// How a receiver finds its code at a sender's own rendezvous without naming
// it: it asks GET findPath?share=<its share of the code-bound key exchange>;
// the rendezvous answers one offer per code it holds, each with its own share
// and a proof that only a holder of the same code can check; the receiver
// then joins the offer whose proof holds with GET slotJoinPath(slot)?proof=<its own proof>.
inline constexpr std::string_view findPath = "/find";
inline constexpr std::string_view slotJoinPrefix = "/join/";
inline constexpr std::string_view shareQuery = "share";
inline constexpr std::string_view proofQuery = "proof";
// What each side names the two ends in its proofs, in place of the
// certificates of a channel; the slot takes the place of the rendezvous's id.
inline constexpr std::string_view rendezvousEnd = "rendezvous";
inline constexpr std::string_view receiverEnd = "receiver";
// More offers than a sender's process holds codes are not read.
inline constexpr std::size_t maxCodeOffers = 64;

struct CodeOffer {
    std::string slot;
    std::string share;
    std::string proof;

    bool operator==(const CodeOffer&) const = default;
};

// {"offers": [{"slot", "share", "proof"}, ...]}
std::string encodeCodeOffers(const std::vector<CodeOffer>& offers);
// Offers of the wrong shape are skipped.
std::vector<CodeOffer> readCodeOffers(const Json& body);

std::string slotJoinPath(std::string_view slot);
// For a slot join path, the slot (non-empty); nullopt for any other path.
std::optional<std::string_view> joinedSlot(std::string_view path);

} // namespace tessaport
