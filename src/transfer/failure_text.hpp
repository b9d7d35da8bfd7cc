#pragma once

#include "transfer/task_model.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tessaport {

inline constexpr std::string_view cancelledByPeerText = "Transfer canceled by peer";

// What a front end shows for a failed transfer. Storage faults are worded by
// each front end (read/write on the command line, send/receive in the window).
std::string failureText(const std::optional<TaskError>& error, std::string_view dataFailureText);

} // namespace tessaport
