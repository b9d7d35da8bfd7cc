#include "transfer/file_item_reader.hpp"

#include "transfer/sha256.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace tessaport {

namespace asio = boost::asio;

// Used on the disk thread only, but for the path and descriptor.
struct FileItemReader::OpenFile {
    OpenFile(std::string filePath, int descriptor) : path(std::move(filePath)), fd(descriptor) {}
    ~OpenFile() { ::close(fd); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    // Hashes the bytes read at `position` that the hash does not hold yet. Reads may
    // start past it (a resumed item: the bytes between are read for the hash) or repeat
    // what it holds (a part cut shorter than read).
    void hashRead(std::int64_t position, const DataPart& part)
    {
        if (!hashFollows(position)) {
            return;
        }
        const std::int64_t end = position + static_cast<std::int64_t>(part.payloadSize());
        if (end > hashedTo) {
            hash.update(part.payload() + (hashedTo - position), static_cast<std::size_t>(end - hashedTo));
            hashedTo = end;
        }
    }

    // Brings the hash up to `position`; false once it cannot follow the file.
    bool hashFollows(std::int64_t position)
    {
        if (hashBroken || position <= hashedTo) {
            return !hashBroken;
        }
        try {
            hashBroken = !hash.updateFromFile(fd, hashedTo, position);
        } catch (const std::system_error&) {
            hashBroken = true;
        }
        hashedTo = position;
        return !hashBroken;
    }

    // The digest of the bytes [0, size), if the hash can follow the file that far.
    std::optional<Sha256Digest> digestTo(std::int64_t size)
    {
        if (!digest && hashedTo <= size && hashFollows(size)) {
            digest = hash.finish();
        }
        return hashedTo == size ? digest : std::nullopt;
    }

    const std::string path;
    const int fd;
    Sha256 hash; // of the bytes [0, hashedTo)
    std::int64_t hashedTo = 0;
    bool hashBroken = false;
    std::optional<Sha256Digest> digest; // the hash finished
};

struct FileItemReader::PendingRead {
    std::int64_t position = 0;
    std::int64_t length = 0;
    DataPart part;
    std::shared_ptr<DiskJob> job;
    // Of the whole item, when this read reached its end.
    std::optional<Sha256Digest> digest;
};

namespace {

// On the disk thread.
DataPart readAt(const std::string& path, int fd, std::int64_t position, std::int64_t length)
{
    DataPart part = DataPart::withRoom(static_cast<std::size_t>(length));
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(length)) {
        const ssize_t n = ::pread(fd, part.payload() + got, static_cast<std::size_t>(length) - got,
                                  static_cast<off_t>(position) + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw std::system_error(errno, std::generic_category(), "Cannot read " + path);
        }
        if (n == 0) {
            break; // the end of the file
        }
        got += static_cast<std::size_t>(n);
    }
    part.truncate(got);
    return part;
}

} // namespace

FileItemReader::FileItemReader(FindItem findItem) : findItem_(std::move(findItem))
{
}

FileItemReader::~FileItemReader() = default;

// An open given to the disk thread: the file and its first part once the job has run.
struct FileItemReader::Opening {
    std::string id;
    std::int64_t start = 0;
    std::int64_t firstLength = 0;
    std::int64_t size = 0;
    std::shared_ptr<std::shared_ptr<OpenFile>> opened;
    std::shared_ptr<PendingRead> first;
    std::shared_ptr<DiskJob> job;
};

FileItemReader::Opening FileItemReader::startOpen(const asio::any_io_executor& loop, const std::string& id,
                                                  const TransferItem& item, std::int64_t start,
                                                  std::int64_t firstLength)
{
    auto opened = std::make_shared<std::shared_ptr<OpenFile>>();
    // The first part comes with the open: for a small file, one trip to the
    // disk thread instead of two.
    auto first = std::make_shared<PendingRead>();
    first->position = start;
    first->length = std::max<std::int64_t>(0, std::min(firstLength, item.size - start));
    auto job = disk_.start(loop, [opened, first, path = item.path, size = item.size] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            throw std::system_error(errno, std::generic_category(), "Cannot open " + path);
        }
        const auto file = std::make_shared<OpenFile>(path, fd);
        *opened = file;
        if (first->length > 0) {
            try {
                first->part = readAt(path, fd, first->position, first->length);
                file->hashRead(first->position, first->part);
                // A small file is read whole with its open: its checksum needs no second trip.
                if (first->position + static_cast<std::int64_t>(first->part.payloadSize()) == size) {
                    first->digest = file->digestTo(size);
                }
            } catch (const std::system_error&) {
                first->length = 0; // read() asks again and reports the failure as a read's
            }
        }
    });
    return {id, start, firstLength, item.size, std::move(opened), std::move(first), std::move(job)};
}

void FileItemReader::prepare(const asio::any_io_executor& loop, const std::string& id, std::int64_t start,
                             std::int64_t firstLength)
{
    prepared_.reset();
    const TransferItem* item = findItem_(id);
    if (item && item->bytes.empty() && !item->readStream && !item->path.empty()) {
        prepared_ = std::make_unique<Opening>(startOpen(loop, id, *item, start, firstLength));
    }
}

asio::awaitable<void> FileItemReader::open(const std::string& id, std::int64_t start, std::int64_t firstLength)
{
    close();
    std::unique_ptr<Opening> opening = std::move(prepared_);
    if (!opening || opening->id != id || opening->start != start || opening->firstLength != firstLength) {
        const TransferItem* item = findItem_(id);
        if (!item) {
            throw std::runtime_error("unknown item " + id);
        }
        if (!item->bytes.empty()) {
            openBytes_ = &item->bytes;
            co_return;
        }
        if (item->readStream) {
            co_return;
        }
        if (item->path.empty()) {
            throw std::runtime_error("item without a path: " + id);
        }
        const auto loop = co_await asio::this_coro::executor;
        opening = std::make_unique<Opening>(startOpen(loop, id, *item, start, firstLength));
    }
    co_await opening->job->wait();
    openFile_ = std::move(*opening->opened);
    openSize_ = opening->size;
    openDigest_ = opening->first->digest;
    if (opening->first->length > 0) {
        ahead_ = std::move(opening->first); // already read: it has no job to wait for
    }
}

asio::awaitable<DataPart> FileItemReader::read(std::int64_t position, std::int64_t length)
{
    if (openBytes_) {
        co_return partOfBytes(*openBytes_, position, length);
    }
    if (!openFile_) {
        throw std::runtime_error("no item is open");
    }
    const auto loop = co_await asio::this_coro::executor;
    std::shared_ptr<PendingRead> current = std::exchange(ahead_, nullptr);
    if (!current || current->position != position || current->length < length) {
        current = startRead(loop, position, length);
    }
    if (current->job) {
        co_await current->job->wait();
    }
    DataPart part = std::move(current->part);
    part.truncate(static_cast<std::size_t>(length));
    // The next part is read while this one is sent.
    const std::int64_t next = position + static_cast<std::int64_t>(part.payloadSize());
    if (part.payloadSize() == static_cast<std::size_t>(length) && next < openSize_) {
        // Not past the announced size, which a grown file would give.
        ahead_ = startRead(loop, next, std::min(length, openSize_ - next));
    }
    co_return part;
}

asio::awaitable<std::optional<Sha256Digest>> FileItemReader::checksum(std::int64_t size)
{
    if (openBytes_) {
        co_return checksumOfBytes(*openBytes_, size);
    }
    if (!openFile_) {
        co_return std::nullopt; // read by the engine itself
    }
    if (openDigest_ && size == openSize_) {
        co_return openDigest_;
    }
    auto digest = std::make_shared<std::optional<Sha256Digest>>();
    // Behind the reads given so far, which the disk thread runs in order.
    std::function<void()> finish = [digest, file = openFile_, size] { *digest = file->digestTo(size); };
    co_await disk_.run(std::move(finish));
    co_return *digest;
}

void FileItemReader::close()
{
    openBytes_ = nullptr;
    // A read still running holds the file until it ends.
    openFile_.reset();
    ahead_.reset();
    openSize_ = 0;
    openDigest_.reset();
}

std::shared_ptr<FileItemReader::PendingRead> FileItemReader::startRead(const asio::any_io_executor& loop,
                                                                       std::int64_t position, std::int64_t length)
{
    auto pending = std::make_shared<PendingRead>();
    pending->position = position;
    pending->length = length;
    pending->job = disk_.start(loop, [pending, file = openFile_] {
        pending->part = readAt(file->path, file->fd, pending->position, pending->length);
        file->hashRead(pending->position, pending->part);
    });
    return pending;
}

} // namespace tessaport
