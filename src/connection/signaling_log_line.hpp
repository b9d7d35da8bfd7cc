#pragma once

#include "common/json.hpp"

#include <string>
#include <string_view>

namespace tessaport {

inline constexpr std::string_view kSendSignalingPrefix = "send signaling => ";
inline constexpr std::string_view kReceiveSignalingPrefix = "receive signaling => ";

// prefix + type + ": " + fields. The code in "key" is what lets anyone join
// the transfer, so the line carries a mask in its place.
std::string signalingLogLine(std::string_view prefix, std::string_view type, const Json& fields);
// prefix + type + " failed: " + reason, for a message that could not be sent or handled.
std::string signalingFailureLine(std::string_view prefix, std::string_view type, std::string_view reason);

} // namespace tessaport
