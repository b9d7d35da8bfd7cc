/*
 * Builds signaling messages and converts them to and from their JSON fields. The message type
 * travels beside the fields, so readSignalingMessage takes it as an argument and signalingFields
 * leaves it out. Presence is carried by the optionals in both directions: a member that cannot be
 * read stays unset, and an unset one is not written. Neither direction ties members to a type, so
 * callers must check that those they need are there.
 */
#include "wire/signaling_message.hpp"

#include "wire/json_member.hpp"

#include <limits>

namespace tessaport {
namespace {

std::optional<SessionDescription> readDescription(const Json& fields)
{
    const Json* description = jsonMember(fields, kDescriptionMember);
    if (description == nullptr) {
        return std::nullopt;
    }
    auto type = stringMember(*description, kSdpTypeMember);
    auto sdp = stringMember(*description, kSdpMember);
    // A description counts only as a whole: with just one of the two texts it reads as absent.
    if (!type || !sdp) {
        return std::nullopt;
    }
    return SessionDescription{std::move(*type), std::move(*sdp)};
}

std::optional<IceCandidate> readCandidate(const Json& fields)
{
    const Json* candidate = jsonMember(fields, kCandidateMember);
    if (candidate == nullptr) {
        return std::nullopt;
    }
    // The same name occurs on two levels: the outer "candidate" is an object, and the one inside
    // it is the candidate's text.
    auto text = stringMember(*candidate, kCandidateMember);
    if (!text) {
        return std::nullopt;
    }
    IceCandidate result;
    result.candidate = std::move(*text);
    result.sdpMid = stringMember(*candidate, kSdpMidMember).value_or("");
    // A missing or null index keeps the default 0, but an index of the wrong type or range
    // discards the whole candidate.
    if (const Json* index = jsonMember(*candidate, kSdpMLineIndexMember); index != nullptr && !index->is_null()) {
        // The range is tested in 64 bits before narrowing to int, since 4294967296 could otherwise
        // pass as 0. An unsigned value too large for int64_t comes out negative here and is
        // refused as well.
        if (!index->is_number_integer() || index->get<std::int64_t>() < 0 ||
            index->get<std::int64_t>() > std::numeric_limits<int>::max()) {
            return std::nullopt;
        }
        result.sdpMLineIndex = index->get<int>();
    }
    return result;
}

} // namespace

SignalingMessage peerMessage(std::string code, bool initiator, std::optional<std::string> codeShare)
{
    // None of the three builders sets senderId, so "uuid" is left out of the fields unless the
    // caller fills it in.
    return {.type = std::string(kPeerMessage),
            .code = std::move(code),
            .initiator = initiator,
            .codeShare = std::move(codeShare)};
}

SignalingMessage descriptionMessage(std::string_view type, std::string code, SessionDescription description)
{
    return {.type = std::string(type), .code = std::move(code), .description = std::move(description)};
}

SignalingMessage candidateMessage(std::string code, IceCandidate candidate)
{
    return {.type = std::string(kCandidateMessage), .code = std::move(code), .candidate = std::move(candidate)};
}

SignalingMessage readSignalingMessage(std::string type, const Json& fields)
{
    // The type is kept as it came, even if it is none of the known ones.
    SignalingMessage message{.type = std::move(type)};
    message.senderId = stringMember(fields, kUuidMember);
    message.code = stringMember(fields, kKeyMember);
    // A value that is not a boolean leaves initiator unset, which callers can tell apart from a
    // received false.
    if (const Json* initiator = jsonMember(fields, kInitiatorMember); initiator != nullptr && initiator->is_boolean()) {
        message.initiator = initiator->get<bool>();
    }
    message.codeShare = stringMember(fields, kCodeShareMember);
    message.description = readDescription(fields);
    message.candidate = readCandidate(fields);
    return message;
}

Json candidateJson(const IceCandidate& candidate)
{
    Json json;
    json[std::string(kCandidateMember)] = candidate.candidate;
    json[std::string(kSdpMidMember)] = candidate.sdpMid;
    json[std::string(kSdpMLineIndexMember)] = candidate.sdpMLineIndex;
    return json;
}

Json signalingFields(const SignalingMessage& message)
{
    // Starting from an object makes a message without members come out as {} and not as null.
    Json fields = Json::object();
    if (message.senderId) {
        fields[std::string(kUuidMember)] = *message.senderId;
    }
    if (message.code) {
        fields[std::string(kKeyMember)] = *message.code;
    }
    // This asks whether the value is set, not whether it is true, so an initiator of false is
    // still sent.
    if (message.initiator) {
        fields[std::string(kInitiatorMember)] = *message.initiator;
    }
    if (message.codeShare) {
        fields[std::string(kCodeShareMember)] = *message.codeShare;
    }
    if (message.description) {
        Json description;
        description[std::string(kSdpMember)] = message.description->sdp;
        description[std::string(kSdpTypeMember)] = message.description->type;
        fields[std::string(kDescriptionMember)] = description;
    }
    if (message.candidate) {
        fields[std::string(kCandidateMember)] = candidateJson(*message.candidate);
    }
    return fields;
}

} // namespace tessaport
