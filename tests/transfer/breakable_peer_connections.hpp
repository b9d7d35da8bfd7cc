#pragma once

// While it exists, peer connections are the real stack's, but every data
// channel can be broken on command, as a lost link would.

#include "connection/peer_connection.hpp"

#include <memory>
#include <vector>

namespace tessaport::test {

class BreakablePeerConnections {
public:
    BreakablePeerConnections();
    ~BreakablePeerConnections();

    // Closes every data channel made so far; both ends see it closed.
    void breakAll();

    struct Channels;

private:
    std::shared_ptr<Channels> channels_;
};

} // namespace tessaport::test
