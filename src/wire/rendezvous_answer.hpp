#pragma once

#include "common/json.hpp"
#include "wire/ice_server.hpp"

#include <string>
#include <string_view>

namespace tessaport {

// What the rendezvous service answers to a key request that it grants.
struct RendezvousAnswer {
    std::string code;
    // Where the signaling messages go; empty: the process's own hub.
    std::string signalServer;
    IceServerList iceServers;
    // The joining side starts the exchange.
    bool initiator = false;
    // Lets a retrying sender get its code again.
    std::string accessToken;

    bool operator==(const RendezvousAnswer&) const = default;
};

enum class AnswerKind {
    granted,
    // No "key": the service does not know the code.
    unknownCode,
    // A "key" that is not a text, an "initiator" that is missing or not a
    // boolean, or "iceservers" that is not a list.
    unusable,
    // The code is live, but another receiver takes part in its transfer.
    codeInUse,
};

// The status of the answer that refuses a join because of codeInUse.
inline constexpr unsigned codeInUseStatus = 409;

struct ApiAnswer {
    AnswerKind kind = AnswerKind::unusable;
    RendezvousAnswer answer; // set when granted
    // Joined by the code-bound exchange at a sender's own rendezvous: the
    // peer there must prove the code too.
    bool provenEndpoint = false;
};

inline constexpr std::string_view answerErrorMember = "error";

// The body of a granted answer: "key", "signalserver", "iceservers",
// "initiator", "access_token", in this order.
std::string encodeRendezvousAnswer(const RendezvousAnswer& answer);
// {"error": text}, the body of every refusal.
std::string encodeAnswerError(std::string_view text);
// Reads a JSON object the service answered; members of the wrong type that
// are not needed read as empty.
ApiAnswer readRendezvousAnswer(const Json& body);
// The answer as the debug log shows it: the code, the access token, the relay
// credentials and the relay ticket are secrets and are masked.
std::string answerLogText(const RendezvousAnswer& answer);

} // namespace tessaport
