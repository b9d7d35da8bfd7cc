#pragma once

#include "connection/rendezvous_settings.hpp"

#include <functional>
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
    // What the sender tells its rendezvous about the code's receiver;
    // callable from any thread.
    void setReceiverOnChannel(const std::string& code, bool onChannel);
    void addFailedProof(const std::string& code);
    // Whether the receiver answered the check that a challenge asked for.
    void answerChallenge(const std::string& code, bool answered);
    // What the rendezvous asks of the sender, called on the rendezvous's
    // thread: whether the receiver on the channel is still there, and that a
    // new receiver has taken the place of one that had gone.
    using ReceiverEvent = std::function<void(const std::string& code)>;
    void watchReceivers(ReceiverEvent onChallenged, ReceiverEvent onReplaced);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tessaport
