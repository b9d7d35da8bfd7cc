/*
 * Builds and cuts data parts, whose payload sits behind partHeaderSize bytes of header room, and
 * serves items held in memory as such parts. MemoryItemReader looks an item up in open; read and
 * checksum then work on that borrowed pointer until close clears it.
 */
#include "transfer/item_files.hpp"

#include "transfer/sha256.hpp"

#include <algorithm>
#include <stdexcept>

namespace tessaport {

DataPart DataPart::withRoom(std::size_t size)
{
    return DataPart{Bytes(partHeaderSize + size)};
}

DataPart DataPart::copyOf(const std::uint8_t* data, std::size_t size)
{
    // Sized by appending, so the bytes are not first zero-filled.
    DataPart part;
    part.message.reserve(partHeaderSize + size);
    part.message.resize(partHeaderSize);
    if (size > 0) {
        part.message.insert(part.message.end(), data, data + size);
    }
    return part;
}

void DataPart::truncate(std::size_t size)
{
    // Only shrinks: a larger size leaves the message as it is.
    if (size < payloadSize()) {
        message.resize(partHeaderSize + size);
    }
}

DataPart partOfBytes(const Bytes& bytes, std::int64_t position, std::int64_t length)
{
    const auto size = static_cast<std::int64_t>(bytes.size());
    const std::int64_t from = std::clamp<std::int64_t>(position, 0, size);
    // With 10 bytes, position 8 and length 5, the end is cut from 13 to 10, giving two bytes; a
    // position past the end gives an empty part.
    const std::int64_t to = std::clamp<std::int64_t>(position + length, from, size);
    return DataPart::copyOf(bytes.data() + from, static_cast<std::size_t>(to - from));
}

std::optional<Sha256Digest> checksumOfBytes(const Bytes& bytes, std::int64_t size)
{
    if (size < 0 || static_cast<std::size_t>(size) > bytes.size()) {
        return std::nullopt;
    }
    Sha256 hash;
    hash.update(bytes.data(), static_cast<std::size_t>(size));
    return hash.finish();
}

boost::asio::awaitable<void> MemoryItemReader::open(const std::string& id, std::int64_t, std::int64_t)
{
    open_ = findBytes_(id);
    if (!open_) {
        throw std::runtime_error("unknown item " + id);
    }
    // Makes this function a coroutine, so an unknown id throws when the result is awaited, not at
    // the call.
    co_return;
}

boost::asio::awaitable<DataPart> MemoryItemReader::read(std::int64_t position, std::int64_t length)
{
    if (!open_) {
        throw std::runtime_error("no item is open");
    }
    co_return partOfBytes(*open_, position, length);
}

boost::asio::awaitable<std::optional<Sha256Digest>> MemoryItemReader::checksum(std::int64_t size)
{
    if (!open_) {
        throw std::runtime_error("no item is open");
    }
    co_return checksumOfBytes(*open_, size);
}

} // namespace tessaport
