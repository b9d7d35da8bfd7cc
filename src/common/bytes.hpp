#pragma once

#include <cstdint>
#include <vector>

namespace tessaport {

using Bytes = std::vector<std::uint8_t>;

} // namespace tessaport
