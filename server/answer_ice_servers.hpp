#pragma once

#include "server/server_config.hpp"

#include <chrono>

namespace tessaport {

// The "iceservers" of an answer: one entry per STUN URL, one relay entry with
// credentials minted for this answer, then the static extra entries.
class IceServerList {
public:
    explicit IceServerList(const ServerConfig& config);

    Json at(std::chrono::system_clock::time_point now) const;

private:
    Json stunEntries_;
    TurnRelayConfig turn_;
    Json extraEntries_;
};

} // namespace tessaport
