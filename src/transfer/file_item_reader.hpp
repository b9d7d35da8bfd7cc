#pragma once

#include "transfer/disk_worker.hpp"
#include "transfer/item_files.hpp"
#include "transfer/task_model.hpp"

#include <functional>
#include <memory>

namespace tessaport {

// The items of a send list: files are read on a disk thread, one part ahead
// of the one asked for (the first one with the open); items held in memory are copied. Stream items are read
// by the engine itself: open() only checks that they exist.
class FileItemReader : public ItemReader {
public:
    // Gives the item of id `id` (its size as announced), or nullptr.
    using FindItem = std::function<const TransferItem*(const std::string& id)>;

    explicit FileItemReader(FindItem findItem);
    ~FileItemReader() override;

    void prepare(const boost::asio::any_io_executor& loop, const std::string& id, std::int64_t start,
                 std::int64_t firstLength) override;
    boost::asio::awaitable<void> open(const std::string& id, std::int64_t start, std::int64_t firstLength) override;
    boost::asio::awaitable<DataPart> read(std::int64_t position, std::int64_t length) override;
    // Hashed on the disk thread as the parts are read.
    boost::asio::awaitable<std::optional<Sha256Digest>> checksum(std::int64_t size) override;
    void close() override;

private:
    struct OpenFile;
    struct PendingRead;
    struct Opening;

    Opening startOpen(const boost::asio::any_io_executor& loop, const std::string& id, const TransferItem& item,
                      std::int64_t start, std::int64_t firstLength);

    std::shared_ptr<PendingRead> startRead(const boost::asio::any_io_executor& loop, std::int64_t position,
                                           std::int64_t length);

    FindItem findItem_;
    const Bytes* openBytes_ = nullptr;
    std::shared_ptr<OpenFile> openFile_;
    std::int64_t openSize_ = 0;
    std::optional<Sha256Digest> openDigest_; // found by the open, which read the item whole
    std::shared_ptr<PendingRead> ahead_;
    std::unique_ptr<Opening> prepared_; // the item expected next
    // Last: its destructor waits for the jobs that still use the members above.
    DiskWorker disk_;
};

} // namespace tessaport
