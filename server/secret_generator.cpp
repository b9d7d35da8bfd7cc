#include "server/secret_generator.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace tessaport {
namespace {

constexpr std::uint32_t codeSpace = 1'000'000;
constexpr std::size_t secretBytes = 16;

// Each draw from OpenSSL's generator takes a lock and a fork check (a system
// call), several times per pairing; one draw fills this pool instead, and each
// byte handed out is wiped from it. The server never forks, so no two
// processes hold the same pool.
class RandomPool {
public:
    static constexpr std::size_t capacity = 1024;

    ~RandomPool() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

    void take(unsigned char* out, std::size_t size)
    {
        if (size > bytes_.size() - used_) {
            if (RAND_bytes(bytes_.data(), static_cast<int>(bytes_.size())) != 1) {
                throw std::runtime_error("random generator failed");
            }
            used_ = 0;
        }
        std::memcpy(out, bytes_.data() + used_, size);
        OPENSSL_cleanse(bytes_.data() + used_, size);
        used_ += size;
    }

private:
    std::array<unsigned char, capacity> bytes_{};
    std::size_t used_ = bytes_.size();
};

template <std::size_t N> std::array<unsigned char, N> randomBytes()
{
    static_assert(N <= RandomPool::capacity);
    thread_local RandomPool pool;
    std::array<unsigned char, N> bytes{};
    pool.take(bytes.data(), bytes.size());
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
