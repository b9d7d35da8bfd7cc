#pragma once

#include <string>

namespace tessaport {

// What the two ends of a data channel do before anything else crosses it.
struct ChannelProof {
    enum class Kind {
        // The peer speaks only the plain protocol, and this mode lets it.
        none,
        // This peer cannot be trusted with the transfer (see `why`).
        refused,
        // Each side sends its proof; the peer's must equal `expectedProof`.
        confirm,
    };
    Kind kind = Kind::refused;
    std::string ownProof;
    std::string expectedProof;
    // What both users can compare, once confirmed.
    std::string check;
    std::string why;
};

} // namespace tessaport
