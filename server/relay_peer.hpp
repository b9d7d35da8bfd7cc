#pragma once

#include <string>

namespace tessaport {

enum class RelayCloseReason { replaced, unavailable };

// One device's relay connection as the hub sees it. Both calls only queue
// work; neither calls back into the hub.
class RelayPeer {
public:
    virtual ~RelayPeer() = default;
    virtual void deliver(std::string text) = 0;
    virtual void close(RelayCloseReason reason) = 0;
};

} // namespace tessaport
