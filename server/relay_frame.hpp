#pragma once

#include "server/relay_hub.hpp"

#include <optional>
#include <string>

namespace tessaport {

// Why a relayed text frame may not pass; nothing when it may. A frame passes
// when it is a JSON object whose "key" is the code of the connection.
std::optional<RelayOutcome> refusedFrame(const std::string& text, const std::string& code);

} // namespace tessaport
