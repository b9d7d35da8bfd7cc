#pragma once

// A signaling transport double: keeps what is sent and lets a test hand
// messages in as if they came from the other device.

#include "connection/signaling_transport.hpp"

#include <string>
#include <vector>

namespace tessaport::testing {

class RecordingSignaling : public SignalingTransport {
public:
    struct Message {
        std::string type;
        Json fields;
    };

    std::vector<Message> sent;

    void send(const SignalingMessage& message) override { sent.push_back({message.type, signalingFields(message)}); }
    bool isWebSocket() const override { return false; }
    // Its messages carry no id, as those of the in-process kind.
    std::string announcedId() const override { return {}; }

    // Read as a transport reads what arrives.
    void receive(const std::string& type, const Json& fields) { dispatch(readSignalingMessage(type, fields)); }

    std::vector<std::string> sentTypes() const
    {
        std::vector<std::string> types;
        for (const auto& message : sent) {
            types.push_back(message.type);
        }
        return types;
    }
};

} // namespace tessaport::testing
