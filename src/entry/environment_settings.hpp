#pragma once

#include "connection/rendezvous_settings.hpp"

#include <string>

namespace tessaport {

// What the front ends take from the environment, read once at start and
// handed down; nothing below them reads these variables.
struct EnvironmentSettings {
    // TESSAPORT_API_URL, TESSAPORT_CA_FILE and the user's runtime folder
    // ($XDG_RUNTIME_DIR, else a private folder under the temporary folder),
    // with DNS-SD on.
    RendezvousSettings rendezvous;
    // TESSAPORT_LOG: "stderr", a file to append to, or empty for none.
    std::string debugLogTarget;
};

EnvironmentSettings settingsFromEnvironment();

} // namespace tessaport
