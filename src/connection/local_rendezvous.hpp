#pragma once

#include "connection/rendezvous_settings.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tessaport {

// A sender's own rendezvous when no API service is configured: the API and
// relay of the rendezvous server, on a free port of every interface, on a
// thread of its own, announced to this machine (an endpoint file) and to the
// local network (DNS-SD) for as long as it lives.
class LocalRendezvous {
public:
    // Throws when the server cannot listen. An announcement that cannot be
    // made is only logged: the other ways still work.
    explicit LocalRendezvous(const RendezvousSettings& settings);
    ~LocalRendezvous();
    LocalRendezvous(const LocalRendezvous&) = delete;
    LocalRendezvous& operator=(const LocalRendezvous&) = delete;

    // How this process reaches it: "http://127.0.0.1:PORT/".
    const std::string& loopbackUrl() const;
    // How other machines reach it: one URL per usable interface address.
    std::vector<std::string> interfaceUrls() const;
    // Lets the tasks of this process find the code here, and receivers
    // elsewhere that prove they hold it; forgotten with this.
    void publish(const std::string& code);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tessaport
