/*
 * Stores received items through jobs on one disk thread, while the coroutines here run on the
 * caller's loop and wait for the results. An item goes through open, its writes and close; write
 * may return before its part is on disk, so a failure may surface only in a later write, flush or
 * close. Because the disk thread keeps the order of the jobs, close can queue the opening of the
 * next item without waiting for its own job first.
 */
#include "transfer/file_item_writer.hpp"

#include "transfer/path_text.hpp"
#include "transfer/received_item_store.hpp"

#include <boost/asio/this_coro.hpp>

#include <exception>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace tessaport {

namespace asio = boost::asio;

struct FileItemWriter::Files {
    explicit Files(std::string downloadDir) : store(std::move(downloadDir)) {}

    ReceivedItemStore store;
    // After a failed write nothing more is added to the item: a later write
    // that succeeds would leave a gap in it.
    std::exception_ptr writeFailure;
};

FileItemWriter::FileItemWriter(std::string downloadDir, FindAnnounced findAnnounced, OnStoredAs onStoredAs)
    : downloadDir_(downloadDir),
      findAnnounced_(std::move(findAnnounced)),
      onStoredAs_(std::move(onStoredAs)),
      files_(std::make_shared<Files>(std::move(downloadDir)))
{
}

bool FileItemWriter::ready()
{
    if (downloadDir_.empty()) {
        return false;
    }
    std::error_code error;
    const auto folder = pathFromUtf8(downloadDir_);
    // The outcome of creating is ignored because the check below decides. Adding files to a folder
    // takes both write and search permission, tested here for the effective user.
    std::filesystem::create_directories(folder, error);
    return std::filesystem::is_directory(folder, error) &&
        ::faccessat(AT_FDCWD, downloadDir_.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

FileItemWriter::~FileItemWriter() = default;

FileItemWriter::OpenedAhead FileItemWriter::startOpen(const asio::any_io_executor& loop, const std::string& id)
{
    auto position = std::make_shared<std::int64_t>(0);
    // findAnnounced_ runs here on the loop and only its answer goes to the disk thread. Clearing
    // writeFailure inside the job keeps it behind the previous item's writes, which may still be
    // waiting and must go on failing.
    auto job = disk_.start(loop, [files = files_, position, id, announced = findAnnounced_(id)] {
        files->writeFailure = nullptr;
        *position = files->store.start(id, announced.size, announced.modifiedTime, announced.checked);
    });
    return {id, std::move(job), std::move(position)};
}

asio::awaitable<std::int64_t> FileItemWriter::open(const std::string& id)
{
    // Writes of an item left unclosed go first (the disk thread keeps the
    // order); their outcome no longer matters.
    queued_.clear();
    queuedBytes_ = 0;
    std::optional<OpenedAhead> opened = std::exchange(openedAhead_, std::nullopt);
    // An item opened ahead under another id is not used; the open started here lands behind it on
    // the disk thread.
    if (!opened || opened->id != id) {
        const auto loop = co_await asio::this_coro::executor;
        opened = startOpen(loop, id);
    }
    co_await opened->job->wait();
    co_return *opened->position;
}

asio::awaitable<std::vector<std::int64_t>> FileItemWriter::heldPositions(std::vector<std::string> ids)
{
    std::vector<Announced> announced;
    announced.reserve(ids.size());
    for (const auto& id : ids) {
        announced.push_back(findAnnounced_(id));
    }
    auto positions = std::make_shared<std::vector<std::int64_t>>();
    std::function<void()> look = [files = files_, positions, ids = std::move(ids), announced = std::move(announced)] {
        // A failure ends the loop, so the result is a shorter list for the leading ids: when the
        // second of three fails, one position comes back.
        try {
            for (std::size_t i = 0; i < ids.size(); ++i) {
                positions->push_back(files->store.heldPosition(ids[i], announced[i].size, announced[i].modifiedTime));
            }
        } catch (const std::exception&) {
            // Its open will fail or succeed on its own.
        }
    };
    co_await disk_.run(std::move(look));
    co_return std::move(*positions);
}

asio::awaitable<void> FileItemWriter::write(DataPart part)
{
    const std::size_t bytes = part.payloadSize();
    const auto loop = co_await asio::this_coro::executor;
    auto job = disk_.start(loop, [files = files_, part = std::move(part)] {
        if (files->writeFailure) {
            std::rethrow_exception(files->writeFailure);
        }
        try {
            files->store.append(part.payload(), part.payloadSize());
        } catch (...) {
            files->writeFailure = std::current_exception();
            throw;
        }
    });
    queued_.push_back({std::move(job), bytes});
    queuedBytes_ += bytes;
    // With three parts of 4 MiB queued, 12 MiB exceeds the limit of 8, so the oldest is awaited
    // and the remaining 8 may stay. A single part above the limit is itself waited for.
    while (queuedBytes_ > queuedBytesLimit) {
        co_await takeOldest();
    }
}

asio::awaitable<void> FileItemWriter::flush()
{
    while (!queued_.empty()) {
        co_await takeOldest();
    }
}

asio::awaitable<ItemVerdict> FileItemWriter::close(const std::string& id, std::optional<std::string> next,
                                                   std::optional<ItemChecksum> checksum)
{
    // The item is closed even after a failed write, keeping what was written.
    std::exception_ptr closeFailure;
    auto verdict = std::make_shared<ItemVerdict>(ItemVerdict::accepted);
    auto storedAs = std::make_shared<std::string>();
    try {
        const auto loop = co_await asio::this_coro::executor;
        auto finish = disk_.start(
            loop,
            [files = files_, id, announced = findAnnounced_(id), checksum = std::move(checksum), verdict, storedAs] {
                *verdict = files->store.finish(id, announced.size, announced.modifiedTime, checksum, storedAs.get());
            });
        // Right behind on the disk thread, which then goes on without waiting
        // for the loop: one trip less for each item of a folder.
        if (next) {
            openedAhead_ = startOpen(loop, *next);
        }
        co_await finish->wait();
    } catch (...) {
        // A handler cannot contain co_await, so the failure is kept until the flush below has run.
        closeFailure = std::current_exception();
    }
    co_await flush(); // done by now; throws a write's failure first
    if (closeFailure) {
        std::rethrow_exception(closeFailure);
    }
    // Reached only when the writes and the close succeeded, so no path is reported for a failed
    // item.
    if (!storedAs->empty() && onStoredAs_) {
        onStoredAs_(id, *storedAs);
    }
    co_return *verdict;
}

asio::awaitable<void> FileItemWriter::takeOldest()
{
    // Taken off the queue and out of the count before the wait, so a write that throws is not
    // awaited again by the next flush.
    QueuedWrite oldest = std::move(queued_.front());
    queued_.pop_front();
    queuedBytes_ -= oldest.bytes;
    co_await oldest.job->wait();
}

} // namespace tessaport
