#pragma once

#include "common/bytes.hpp"
#include "wire/data_channel_command.hpp"
#include "wire/part_header.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaport {

// A data part as it crosses the channel: its position, then the item's bytes.
// A reader puts the bytes behind room for the position and a writer takes them
// from the message as it arrived, so neither copies them once more.
struct DataPart {
    Bytes message;

    // Room for the position and `size` bytes.
    static DataPart withRoom(std::size_t size);
    static DataPart copyOf(const std::uint8_t* data, std::size_t size);

    std::uint8_t* payload() { return message.data() + partHeaderSize; }
    const std::uint8_t* payload() const { return message.data() + partHeaderSize; }
    std::size_t payloadSize() const { return message.size() > partHeaderSize ? message.size() - partHeaderSize : 0; }
    // Keeps the first `size` bytes of the payload.
    void truncate(std::size_t size);
};

// Where a sending engine reads its items. Called on the engine's loop, one
// call at a time, one item open at a time. Failures throw; those of files
// carry the OS error (std::system_error).
class ItemReader {
public:
    virtual ~ItemReader() = default;

    // Item `id` will be opened next with these arguments: its open may start
    // meanwhile, behind the reads of the item open now.
    virtual void prepare(const boost::asio::any_io_executor& loop, const std::string& id, std::int64_t start,
                         std::int64_t firstLength)
    {
        (void)loop, (void)id, (void)start, (void)firstLength;
    }
    // Makes item `id` ready to be read from `start`. The first read will ask
    // for `firstLength` bytes there, which the open may read at once.
    virtual boost::asio::awaitable<void> open(const std::string& id, std::int64_t start, std::int64_t firstLength) = 0;
    // Up to `length` bytes of the open item at `position`: fewer only at its end.
    virtual boost::asio::awaitable<DataPart> read(std::int64_t position, std::int64_t length) = 0;
    // The SHA-256 of the open item's bytes [0, size), reading what no read has read; nullopt
    // for an item this reader does not read itself or one that ends before `size`.
    virtual boost::asio::awaitable<std::optional<Sha256Digest>> checksum(std::int64_t size) = 0;
    virtual void close() = 0;
};

// How a closed item compared with the checksum its sender gave.
enum class ItemVerdict {
    accepted, // equal, unchecked, or kept incomplete for later
    existingDiffers, // the file found here with the item's size and time is another: asked for anew
    bytesDiffer, // what was written is not the sender's: removed, asked for anew
};

// Where a receiving engine puts its items. Called on the engine's loop, one
// call at a time, one item open at a time. Failures throw; those of files
// carry the OS error (std::system_error).
class ItemWriter {
public:
    virtual ~ItemWriter() = default;

    // Whether items can be stored at all; asked before any peer is contacted, so that a
    // place that cannot take them fails the transfer at once.
    virtual bool ready() { return true; }
    // Prepares item `id`; gives the position to request it from.
    virtual boost::asio::awaitable<std::int64_t> open(const std::string& id) = 0;
    // The positions open() would give now for the leading `ids`, preparing
    // nothing: lets the receiver ask for items ahead of the one it writes.
    // Stops before an item it cannot look at, which is then opened in its turn.
    virtual boost::asio::awaitable<std::vector<std::int64_t>> heldPositions(std::vector<std::string> ids) = 0;
    // Adds a received part's bytes to the end of the open item. Writes happen
    // in order, later; this waits only while too many bytes wait to be written.
    // Throws the failure of an earlier write.
    virtual boost::asio::awaitable<void> write(DataPart part) = 0;
    // Waits until every byte given is written.
    virtual boost::asio::awaitable<void> flush() = 0;
    // Writes what is left and closes the item; a complete one gets its name,
    // one opened for a sender that announced checksums only with the checksum
    // that followed it, and only when its bytes hash to it. `next`, when given,
    // is the item open() will be asked for next: it may be opened right behind
    // this close, saving its own trip.
    virtual boost::asio::awaitable<ItemVerdict> close(const std::string& id, std::optional<std::string> next,
                                                      std::optional<ItemChecksum> checksum) = 0;
};

// Items held in memory: nothing to open, reads are copies.
class MemoryItemReader : public ItemReader {
public:
    // Gives the bytes of item `id`, or nullptr for an unknown one.
    using FindBytes = std::function<const Bytes*(const std::string& id)>;

    explicit MemoryItemReader(FindBytes findBytes) : findBytes_(std::move(findBytes)) {}

    boost::asio::awaitable<void> open(const std::string& id, std::int64_t start, std::int64_t firstLength) override;
    boost::asio::awaitable<DataPart> read(std::int64_t position, std::int64_t length) override;
    boost::asio::awaitable<std::optional<Sha256Digest>> checksum(std::int64_t size) override;
    void close() override { open_ = nullptr; }

private:
    FindBytes findBytes_;
    const Bytes* open_ = nullptr;
};

// The bytes [position, position + length) of an in-memory item, cut at its end, as a data part.
DataPart partOfBytes(const Bytes& bytes, std::int64_t position, std::int64_t length);
// The SHA-256 of an in-memory item's first `size` bytes; nullopt when it is shorter.
std::optional<Sha256Digest> checksumOfBytes(const Bytes& bytes, std::int64_t size);

} // namespace tessaport
