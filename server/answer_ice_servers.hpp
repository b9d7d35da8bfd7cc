#pragma once

#include "server/server_config.hpp"
#include "wire/ice_server.hpp"

#include <chrono>

namespace tessaport {

// The "iceservers" of an answer: one entry per STUN URL, one relay entry with
// credentials minted for this answer, then the static extra entries.
class AnswerIceServers {
public:
    explicit AnswerIceServers(const ServerConfig& config);

    IceServerList at(std::chrono::system_clock::time_point now) const;

private:
    IceServerList stunEntries_;
    TurnRelayConfig turn_;
    IceServerList extraEntries_;
};

} // namespace tessaport
