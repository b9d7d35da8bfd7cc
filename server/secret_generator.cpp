#include "server/secret_generator.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace tessaport {
namespace {

constexpr std::uint32_t codeSpace = 1'000'000;
constexpr std::size_t secretBytes = 16;

template <std::size_t N> std::array<unsigned char, N> randomBytes()
{
    std::array<unsigned char, N> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("random generator failed");
    }
    return bytes;
}

} // namespace

std::string generateCode()
{
    // Values at or above the last whole multiple of the code space are drawn
    // again, so that the remainder carries no bias.
    constexpr std::uint32_t limit =
        std::numeric_limits<std::uint32_t>::max() - std::numeric_limits<std::uint32_t>::max() % codeSpace;
    std::uint32_t value = 0;
    do {
        const auto bytes = randomBytes<4>();
        value = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 |
            std::uint32_t{bytes[3]};
    } while (value >= limit);
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "%06u", static_cast<unsigned>(value % codeSpace));
    return std::string(text.data(), 6);
}

std::string generateSecret()
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(secretBytes * 2);
    for (const unsigned char byte : randomBytes<secretBytes>()) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

} // namespace tessaport
