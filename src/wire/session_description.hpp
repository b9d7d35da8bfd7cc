#pragma once

#include <string>

namespace tessaport {

// What the two devices exchange over signaling to set up their connection.
struct SessionDescription {
    std::string type; // "offer" or "answer"
    std::string sdp;
};

struct IceCandidate {
    std::string candidate;
    std::string sdpMid;
    int sdpMLineIndex = 0;
};

} // namespace tessaport
