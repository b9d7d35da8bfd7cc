#pragma once

#include "server/code_offers.hpp"

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessaport {

// The codes a sender's own rendezvous holds, offered to receivers by the
// code-bound key exchange: a receiver that holds one of them can prove it,
// one that does not learns nothing from which it follows. Also what the
// sender and its rendezvous tell each other about the receiver.
class PublishedCodeOffers : public CodeOffers {
public:
    static constexpr std::chrono::seconds slotLifetime{30};
    static constexpr std::size_t maxSlots = 256;

    // What the rendezvous asks of the sender, called on its own thread.
    struct ReceiverWatch {
        std::function<void(const std::string& code)> onChallenged;
        std::function<void(const std::string& code)> onReplaced;
    };

    // Callable from any thread.
    void publish(const std::string& code);
    void watchReceivers(ReceiverWatch watch);
    void setReceiverOnChannel(const std::string& code, bool onChannel);
    // The sender's answer to a challenge: whether the receiver answered it.
    void answerChallenge(const std::string& code, bool answered);
    void addFailedProof(const std::string& code);

    std::vector<CodeOffer> offersFor(std::string_view share) override;
    std::optional<std::string> provenCode(std::string_view slot, std::string_view proof) override;
    bool receiverOnChannel(const std::string& code) override;
    void receiverChallenged(const std::string& code) override;
    bool challengePending(const std::string& code) override;
    void receiverReplaced(const std::string& code) override;
    std::vector<std::string> takeFailedProofs() override;

private:
    struct Slot {
        std::string code;
        std::string expectedProof;
        std::chrono::steady_clock::time_point expiry;
    };

    std::mutex mutex_;
    std::vector<std::string> codes_;
    std::unordered_map<std::string, Slot> slots_;
    ReceiverWatch watch_;
    std::set<std::string> onChannel_;
    std::set<std::string> challenged_;
    std::vector<std::string> failedProofs_;
};

} // namespace tessaport
