#pragma once

#include "common/json.hpp"
#include "wire/session_description.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tessaport {

// Types and members of the signaling messages between the two devices.
inline constexpr std::string_view kPeerMessage = "peer";
inline constexpr std::string_view kOfferMessage = "offer";
inline constexpr std::string_view kAnswerMessage = "answer";
inline constexpr std::string_view kCandidateMessage = "candidate";

inline constexpr std::string_view kUuidMember = "uuid";
inline constexpr std::string_view kKeyMember = "key";
inline constexpr std::string_view kInitiatorMember = "initiator";
inline constexpr std::string_view kDescriptionMember = "description";
inline constexpr std::string_view kSdpMember = "sdp";
inline constexpr std::string_view kSdpTypeMember = "type";
inline constexpr std::string_view kCandidateMember = "candidate";
inline constexpr std::string_view kSdpMidMember = "sdpMid";
inline constexpr std::string_view kSdpMLineIndexMember = "sdpMLineIndex";
// Of a "peer" message: this side's share of the code-bound key exchange.
// Peers that speak only the plain protocol neither send nor read it.
inline constexpr std::string_view kCodeShareMember = "pake";

// One signaling message between the devices, as read where it arrives:
// members that are missing or of the wrong shape read as absent.
struct SignalingMessage {
    std::string type;
    // "uuid": the sending transport's id; the process's own hub sends none.
    std::optional<std::string> senderId;
    // "key": the code that both devices use.
    std::optional<std::string> code;
    // Of a "peer" message: whether this side starts the exchange.
    std::optional<bool> initiator;
    // Of a "peer" message from a side that proves it holds the code.
    std::optional<std::string> codeShare;
    // Of an "offer" or "answer".
    std::optional<SessionDescription> description;
    // Of a "candidate"; other stacks may leave out its mid or line index.
    std::optional<IceCandidate> candidate;
};

SignalingMessage peerMessage(std::string code, bool initiator, std::optional<std::string> codeShare = std::nullopt);
// An "offer" or an "answer".
SignalingMessage descriptionMessage(std::string_view type, std::string code, SessionDescription description);
SignalingMessage candidateMessage(std::string code, IceCandidate candidate);

// The received fields (without "type") of a message.
SignalingMessage readSignalingMessage(std::string type, const Json& fields);
// The fields as sent, without "type", in wire order: "uuid" when there is a
// sender id, "key", then "initiator" and "pake", "description" or "candidate".
Json signalingFields(const SignalingMessage& message);
// {"candidate", "sdpMid", "sdpMLineIndex"}: the candidate object inside the message.
Json candidateJson(const IceCandidate& candidate);

} // namespace tessaport
