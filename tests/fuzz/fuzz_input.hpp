#pragma once

// Reads a fuzzer's input as a sequence of steps: each step is one byte that
// chooses what happens and, for steps that carry a message, a two-byte
// big-endian length and that many bytes. A short input simply ends early.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaport::fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return offset_ >= size_; }

    std::optional<std::uint8_t> step()
    {
        if (empty()) return std::nullopt;
        return data_[offset_++];
    }

    // Up to the announced length; fewer bytes when the input ends first.
    std::vector<std::uint8_t> message()
    {
        std::size_t length = 0;
        for (int i = 0; i < 2 && !empty(); ++i) {
            length = (length << 8) | data_[offset_++];
        }
        const std::size_t taken = std::min(length, size_ - offset_);
        std::vector<std::uint8_t> bytes(data_ + offset_, data_ + offset_ + taken);
        offset_ += taken;
        return bytes;
    }

    std::string text()
    {
        const auto bytes = message();
        return std::string(bytes.begin(), bytes.end());
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

} // namespace tessaport::fuzz
