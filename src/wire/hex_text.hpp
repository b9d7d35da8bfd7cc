#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessaport {

// Bytes as lower-case hex digits, two per byte, as digests are written.
std::string lowerHex(const std::uint8_t* data, std::size_t size);

} // namespace tessaport
