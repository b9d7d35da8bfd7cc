#pragma once

#include "common/bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tessaport {

// A data part on the channel: its position in the item, 8 bytes big-endian,
// then the bytes. An acknowledgement is the position alone.
inline constexpr std::size_t partHeaderSize = 8;

// Writes `position` into the first partHeaderSize bytes of `message`.
void putPartPosition(std::uint8_t* message, std::int64_t position);
Bytes encodeDataPart(std::int64_t position, const std::uint8_t* payload, std::size_t size);
// Acknowledgement, 8 bytes big-endian.
Bytes encodePosition(std::int64_t position);
// First 8 bytes as a big-endian position; nullopt when shorter than 8 bytes or not a valid
// non-negative signed 64-bit value.
std::optional<std::int64_t> readPosition(const std::uint8_t* message, std::size_t size);

} // namespace tessaport
