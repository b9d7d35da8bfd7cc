/*
 * Writes and reads the list of code offers, and builds and reads slot join paths. Both readers
 * hold slots to one rule, 1 to 64 lowercase hex digits, so a slot read from an offer goes into a
 * path without escaping. The writers do not check it: their callers must pass slots that keep the
 * rule.
 */
#include "wire/code_offer.hpp"

#include "wire/json_member.hpp"

namespace tessaport {
namespace {

constexpr std::string_view offersMember = "offers";
constexpr std::string_view slotMember = "slot";
constexpr std::string_view shareMember = "share";
constexpr std::string_view offerProofMember = "proof";

bool isSlot(std::string_view slot)
{
    if (slot.empty() || slot.size() > 64) return false;
    for (const char c : slot) {
        // Uppercase is refused, so "a1f0" passes and "A1F0" does not; slots can be compared as
        // plain text.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

} // namespace

std::string encodeCodeOffers(const std::vector<CodeOffer>& offers)
{
    // Made an array explicitly, so that no offers are written as an empty list and not as null.
    Json list = Json::array();
    for (const auto& offer : offers) {
        Json entry;
        entry[std::string(slotMember)] = offer.slot;
        entry[std::string(shareMember)] = offer.share;
        entry[std::string(offerProofMember)] = offer.proof;
        list.push_back(std::move(entry));
    }
    Json body;
    body[std::string(offersMember)] = std::move(list);
    return body.dump();
}

std::vector<CodeOffer> readCodeOffers(const Json& body)
{
    std::vector<CodeOffer> offers;
    const Json* list = jsonMember(body, offersMember);
    if (list == nullptr || !list->is_array()) return offers;
    for (const Json& entry : *list) {
        // The limit counts accepted offers, so a skipped entry takes up no place.
        if (offers.size() == maxCodeOffers) break;
        auto slot = stringMember(entry, slotMember);
        auto share = stringMember(entry, shareMember);
        auto proof = stringMember(entry, offerProofMember);
        if (slot && isSlot(*slot) && share && proof) {
            offers.push_back({std::move(*slot), std::move(*share), std::move(*proof)});
        }
    }
    return offers;
}

std::string slotJoinPath(std::string_view slot)
{
    return std::string(slotJoinPrefix) + std::string(slot);
}

std::optional<std::string_view> joinedSlot(std::string_view path)
{
    if (!path.starts_with(slotJoinPrefix)) return std::nullopt;
    const auto slot = path.substr(slotJoinPrefix.size());
    // Also refuses the bare prefix, whose slot is empty, and a path with its query still attached,
    // since "?" is no hex digit.
    if (!isSlot(slot)) return std::nullopt;
    return slot;
}

} // namespace tessaport
