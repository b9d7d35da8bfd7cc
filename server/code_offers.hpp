#pragma once

#include "wire/code_offer.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaport {

// What a sender's own rendezvous holds to find a receiver's code without the
// receiver naming it (see wire/code_offer.hpp). The program that embeds the
// rendezvous provides it; a public server has none and answers neither path.
class CodeOffers {
public:
    virtual ~CodeOffers() = default;
    // One offer per code held here, for a receiver's share; none for a share
    // that cannot be used. Called on the server's loop.
    virtual std::vector<CodeOffer> offersFor(std::string_view share) = 0;
    // The code behind a slot whose receiver sent the right proof. A slot is
    // tried once, right or wrong.
    virtual std::optional<std::string> provenCode(std::string_view slot, std::string_view proof) = 0;
};

} // namespace tessaport
