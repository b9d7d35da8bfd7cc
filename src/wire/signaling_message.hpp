#pragma once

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

} // namespace tessaport
