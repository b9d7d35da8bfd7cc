#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace tessaport {

// Where a task finds the other device of its code. Front ends fill it once
// from the environment; a default one pairs only the tasks of this process.
struct RendezvousSettings {
    // The configured API service; empty: none, the devices meet on their own.
    std::string apiUrl;
    // Without an API service: the folder of this user's endpoint files, which
    // the same machine's other processes read; empty: none written or read.
    std::filesystem::path endpointFolder;
    // Without an API service: announce and browse the local network by DNS-SD.
    bool dnsSd = false;
    // How long a receiver browses the network for the sender of its code.
    std::chrono::milliseconds browseTime{3000};
    // An extra certificate authority (PEM file) trusted for the API service and
    // the signaling server, beside the system's; empty: the system's only.
    std::string caFile;

    // A sender that serves its own rendezvous to other processes and machines.
    bool servesOwnRendezvous() const { return apiUrl.empty() && (!endpointFolder.empty() || dnsSd); }
};

} // namespace tessaport
