#pragma once

#include <string>

namespace tessaport {

// One device's relay connection as the hub sees it. Both calls only queue
// work; neither calls back into the hub.
class RelayPeer {
public:
    virtual ~RelayPeer() = default;
    virtual void deliver(std::string text) = 0;
    virtual void close() = 0;
};

} // namespace tessaport
