#pragma once

#include "wire/data_channel_command.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tessaport {

// SHA-256 of an item's bytes, fed in order.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(const std::uint8_t* data, std::size_t size);
    // Feeds the bytes [from, to) of the open file `fd`; false when it ends before `to`.
    // Throws std::system_error when a read fails.
    bool updateFromFile(int fd, std::int64_t from, std::int64_t to);
    // The digest of what was fed; the hash then starts over.
    Sha256Digest finish();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

} // namespace tessaport
