#pragma once

#include "transfer/disk_worker.hpp"
#include "transfer/item_files.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaport {

// Received items as files in a download folder (see ReceivedItemStore), all
// file work on a disk thread in the order it was given.
class FileItemWriter : public ItemWriter {
public:
    struct Announced {
        std::int64_t size = 0;
        std::optional<std::int64_t> modifiedTime;
        bool checked = false; // the sender follows the item with its checksum
    };
    // Gives what the sender announced of item `id`.
    using FindAnnounced = std::function<Announced(const std::string& id)>;
    // Told on the loop of an item stored at another path (under the download folder) than its id.
    using OnStoredAs = std::function<void(const std::string& id, const std::string& path)>;

    // write() waits while this much waits to be written: with acknowledgements
    // sent only for written bytes, memory stays bounded whatever the peer does.
    static constexpr std::size_t queuedBytesLimit = 8 * 1024 * 1024;

    FileItemWriter(std::string downloadDir, FindAnnounced findAnnounced, OnStoredAs onStoredAs = {});
    ~FileItemWriter() override;

    // The download folder is made when missing, and must be one we can write to.
    bool ready() override;
    boost::asio::awaitable<std::int64_t> open(const std::string& id) override;
    boost::asio::awaitable<std::vector<std::int64_t>> heldPositions(std::vector<std::string> ids) override;
    boost::asio::awaitable<void> write(DataPart part) override;
    boost::asio::awaitable<void> flush() override;
    boost::asio::awaitable<ItemVerdict> close(const std::string& id, std::optional<std::string> next,
                                              std::optional<ItemChecksum> checksum) override;

private:
    struct Files;
    struct QueuedWrite {
        std::shared_ptr<DiskJob> job;
        std::size_t bytes = 0;
    };

    // An item opened right behind the close of the one before.
    struct OpenedAhead {
        std::string id;
        std::shared_ptr<DiskJob> job;
        std::shared_ptr<std::int64_t> position;
    };

    // Gives the job that opens item `id` and where it puts the position.
    OpenedAhead startOpen(const boost::asio::any_io_executor& loop, const std::string& id);
    // Waits for the oldest write; throws its failure.
    boost::asio::awaitable<void> takeOldest();

    std::string downloadDir_;
    FindAnnounced findAnnounced_;
    OnStoredAs onStoredAs_;
    // Used on the disk thread only.
    std::shared_ptr<Files> files_;
    std::deque<QueuedWrite> queued_;
    std::optional<OpenedAhead> openedAhead_;
    std::size_t queuedBytes_ = 0;
    // Last: its destructor waits for the jobs that still use the members above.
    DiskWorker disk_;
};

} // namespace tessaport
