#include "transfer/file_item_reader.hpp"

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

struct FileItemReader::OpenFile {
    OpenFile(std::string filePath, int descriptor) : path(std::move(filePath)), fd(descriptor) {}
    ~OpenFile() { ::close(fd); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    const std::string path;
    const int fd;
};

struct FileItemReader::PendingRead {
    std::int64_t position = 0;
    std::int64_t length = 0;
    DataPart part;
    std::shared_ptr<DiskJob> job;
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

asio::awaitable<void> FileItemReader::open(const std::string& id, std::int64_t start, std::int64_t firstLength)
{
    close();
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
    auto opened = std::make_shared<std::shared_ptr<OpenFile>>();
    // The first part comes with the open: for a small file, one trip to the
    // disk thread instead of two.
    auto first = std::make_shared<PendingRead>();
    first->position = start;
    first->length = std::max<std::int64_t>(0, std::min(firstLength, item->size - start));
    // Named: GCC 12 mishandles a lambda made inside a co_await expression.
    std::function<void()> openFile = [opened, first, path = item->path] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            throw std::system_error(errno, std::generic_category(), "Cannot open " + path);
        }
        *opened = std::make_shared<OpenFile>(path, fd);
        if (first->length > 0) {
            try {
                first->part = readAt(path, fd, first->position, first->length);
            } catch (const std::system_error&) {
                first->length = 0; // read() asks again and reports the failure as a read's
            }
        }
    };
    co_await disk_.run(std::move(openFile));
    openFile_ = std::move(*opened);
    openSize_ = item->size;
    if (first->length > 0) {
        ahead_ = std::move(first); // already read: it has no job to wait for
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
        ahead_ = startRead(loop, next, length);
    }
    co_return part;
}

void FileItemReader::close()
{
    openBytes_ = nullptr;
    // A read still running holds the file until it ends.
    openFile_.reset();
    ahead_.reset();
    openSize_ = 0;
}

std::shared_ptr<FileItemReader::PendingRead> FileItemReader::startRead(const asio::any_io_executor& loop,
                                                                       std::int64_t position, std::int64_t length)
{
    auto pending = std::make_shared<PendingRead>();
    pending->position = position;
    pending->length = length;
    pending->job = disk_.start(loop, [pending, file = openFile_] {
        pending->part = readAt(file->path, file->fd, pending->position, pending->length);
    });
    return pending;
}

} // namespace tessaport
