#pragma once

#include "server/code_offers.hpp"

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessaport {

// The codes a sender's own rendezvous holds, offered to receivers by the
// code-bound key exchange: a receiver that holds one of them can prove it,
// one that does not learns nothing from which it follows.
class PublishedCodeOffers : public CodeOffers {
public:
    static constexpr std::chrono::seconds slotLifetime{30};
    static constexpr std::size_t maxSlots = 256;

    // Callable from any thread.
    void publish(const std::string& code);

    std::vector<CodeOffer> offersFor(std::string_view share) override;
    std::optional<std::string> provenCode(std::string_view slot, std::string_view proof) override;

private:
    struct Slot {
        std::string code;
        std::string expectedProof;
        std::chrono::steady_clock::time_point expiry;
    };

    std::mutex mutex_;
    std::vector<std::string> codes_;
    std::unordered_map<std::string, Slot> slots_;
};

} // namespace tessaport
