/*
 * Packs and unpacks the fixed header that carries a part's position. Both encoders write it
 * through putPartPosition, and readPosition reverses it, looking only at the header, so it accepts
 * a whole data part as well as a bare acknowledgement.
 */
#include "wire/part_header.hpp"

#include <limits>

namespace tessaport {

void putPartPosition(std::uint8_t* message, std::int64_t position)
{
    auto value = static_cast<std::uint64_t>(position);
    // The first byte takes the top eight bits (shift 56), the last the lowest (shift 0): position
    // 258 becomes six zeros, then 1, 2.
    for (std::size_t i = 0; i < partHeaderSize; ++i)
        message[i] = static_cast<std::uint8_t>(value >> (8 * (partHeaderSize - 1 - i)));
}

Bytes encodeDataPart(std::int64_t position, const std::uint8_t* payload, std::size_t size)
{
    // Sized by appending, so the payload's bytes are not first zero-filled.
    Bytes message;
    message.reserve(partHeaderSize + size);
    message.resize(partHeaderSize);
    putPartPosition(message.data(), position);
    // An empty part may come with a null payload, which must not enter pointer arithmetic.
    if (size > 0) message.insert(message.end(), payload, payload + size);
    return message;
}

Bytes encodePosition(std::int64_t position)
{
    Bytes message(partHeaderSize);
    putPartPosition(message.data(), position);
    return message;
}

std::optional<std::int64_t> readPosition(const std::uint8_t* message, std::size_t size)
{
    if (message == nullptr || size < partHeaderSize) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < partHeaderSize; ++i)
        value = (value << 8) | message[i];
    // A first byte of 0x80 or more would turn negative in the cast below.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

} // namespace tessaport
