#pragma once

#include <exception>

namespace tessaport {

// Whether a failure to reach a server says that the network is away (no address, no
// route, name lookup failing, nobody listening while it restarts) rather than that the
// server answered with an error: the one kind that may pass by itself.
bool isNetworkAway(const std::exception& failure);

} // namespace tessaport
