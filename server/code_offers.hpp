#pragma once

#include "wire/code_offer.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaport {

// What a sender's own rendezvous holds to find a receiver's code without the
// receiver naming it (see wire/code_offer.hpp), and what only the sender can
// tell about its receiver. The program that embeds the rendezvous provides
// it; a public server has none and answers neither path.
class CodeOffers {
public:
    virtual ~CodeOffers() = default;
    // One offer per code held here, for a receiver's share; none for a share
    // that cannot be used. Called on the server's loop.
    virtual std::vector<CodeOffer> offersFor(std::string_view share) = 0;
    // The code behind a slot whose receiver sent the right proof. A slot is
    // tried once, right or wrong.
    virtual std::optional<std::string> provenCode(std::string_view slot, std::string_view proof) = 0;

    // The code's receiver is on an open channel with the sender. Called on
    // the server's loop; must not block.
    virtual bool receiverOnChannel(const std::string& code) = 0;
    // Another device proved the code while its receiver seems on the
    // channel: the sender checks at once that it still is, and says so
    // through receiverOnChannel once the challenge is no longer pending.
    virtual void receiverChallenged(const std::string& code) = 0;
    virtual bool challengePending(const std::string& code) = 0;
    // A new receiver took the place of one that had gone: the sender drops
    // what is left of the old one and meets the new one.
    virtual void receiverReplaced(const std::string& code) = 0;
    // Codes whose channel a peer failed to prove since the last call, each
    // a wrong guess of the device that last joined it.
    virtual std::vector<std::string> takeFailedProofs() = 0;
};

} // namespace tessaport
