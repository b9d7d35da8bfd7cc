#pragma once

#include <nlohmann/json.hpp>

namespace tessaport {

// Ordered: member order is part of what goes on the wire.
using Json = nlohmann::ordered_json;

} // namespace tessaport
