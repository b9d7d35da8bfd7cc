#pragma once

#include <string>
#include <vector>

namespace tessaport {

struct RendezvousSettings;

// Loads the window's library from App's own folder and runs the window until
// it is closed; the process exit status. Says why on standard error and
// returns 1 when the library cannot be loaded.
int runWindowFromLibrary(const RendezvousSettings& rendezvous, const std::vector<std::string>& paths);

} // namespace tessaport
