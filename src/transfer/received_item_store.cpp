#include "transfer/received_item_store.hpp"

#include "transfer/file_times.hpp"
#include "transfer/partial_record.hpp"
#include "transfer/path_text.hpp"
#include "transfer/storage_locations.hpp"
#include "transfer/task_model.hpp"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaport {
namespace {

namespace fs = std::filesystem;

struct ItemPaths {
    fs::path received;
    fs::path partial;
};

ItemPaths itemPaths(const std::string& downloadDir, const std::string& id)
{
    if (downloadDir.empty()) {
        throw std::runtime_error("No download folder");
    }
    const auto received = receivedPath(downloadDir, id);
    const auto partial = partialPath(downloadDir, id);
    if (!received || !partial) {
        throw std::runtime_error("Item id leads outside the download folder");
    }
    return {pathFromUtf8(*received), pathFromUtf8(*partial)};
}

std::int64_t fileLength(const fs::path& path)
{
    return static_cast<std::int64_t>(fs::file_size(path));
}

// The length of the regular file at `path`, or nullopt when there is none:
// one look where asking for the kind and then the size takes two.
std::optional<std::int64_t> regularFileLength(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(info.st_size);
}

// What of an item is already in the download folder.
struct Holding {
    enum Kind { nothing, complete, continuable, stale } kind = nothing;
    std::int64_t position = 0;
};

Holding holdingOf(const ItemPaths& paths, bool isText, const PartialRecord& announced)
{
    if (!isText && regularFileLength(paths.received) == announced.size) {
        return {Holding::complete, announced.size};
    }
    if (!fs::exists(fs::status(paths.partial))) {
        return {};
    }
    const auto held = fileLength(paths.partial);
    // A text always starts over, and a partial file longer than the item cannot be a
    // prefix of it: requesting from its length would ask for nothing and leave the item
    // missing. One recorded for another version of the item would mix the two.
    if (isText || held > announced.size || !mayContinuePartial(paths.partial, announced)) {
        return {Holding::stale, 0};
    }
    return {Holding::continuable, held};
}

} // namespace

ReceivedItemStore::ReceivedItemStore(std::string downloadDir) : downloadDir_(std::move(downloadDir))
{
}

ReceivedItemStore::~ReceivedItemStore()
{
    if (target_ >= 0) {
        ::close(target_);
    }
}

std::int64_t ReceivedItemStore::start(const std::string& id, std::int64_t announcedSize,
                                      std::optional<std::int64_t> modifiedTime)
{
    closeTarget();
    const auto paths = itemPaths(downloadDir_, id);
    const PartialRecord announced{announcedSize, modifiedTime};
    const Holding holding = holdingOf(paths, id == textItemId, announced);
    if (holding.kind == Holding::complete) {
        return holding.position;
    }
    if (holding.kind == Holding::stale) {
        fs::remove(paths.partial);
    }
    const bool resume = holding.kind == Holding::continuable;
    if (!resume) {
        fs::create_directories(paths.partial.parent_path());
    }
    target_ = ::open(paths.partial.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (resume ? O_APPEND : O_TRUNC), 0644);
    if (target_ < 0) {
        throw std::system_error(errno, std::generic_category(), "Cannot open the partial file of a received item");
    }
    // Without a record (the file system keeps none) the partial is continued by name alone.
    writePartialRecord(paths.partial, announced);
    return holding.position;
}

std::int64_t ReceivedItemStore::heldPosition(const std::string& id, std::int64_t announcedSize,
                                             std::optional<std::int64_t> modifiedTime) const
{
    return holdingOf(itemPaths(downloadDir_, id), id == textItemId, PartialRecord{announcedSize, modifiedTime})
        .position;
}

void ReceivedItemStore::append(const std::uint8_t* data, std::size_t size)
{
    while (target_ >= 0 && size > 0) {
        const ssize_t written = ::write(target_, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            throw std::system_error(errno, std::generic_category(), "Cannot write a received item");
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void ReceivedItemStore::finish(const std::string& id, std::int64_t announcedSize,
                               std::optional<std::int64_t> modifiedTime)
{
    closeTarget();
    const auto paths = itemPaths(downloadDir_, id);
    if (regularFileLength(paths.partial) != announcedSize) {
        return; // incomplete: kept for the next transfer of this item
    }

    // The record has served its purpose; the received file carries nothing of ours.
    removePartialRecord(paths.partial);
    auto written = paths.received;
    std::error_code renameError;
    fs::rename(paths.partial, paths.received, renameError);
    if (renameError) {
        std::error_code statusError;
        if (!fs::exists(fs::symlink_status(paths.received, statusError))) {
            // Nothing is at the final name: the item is missing, so this is a failure even
            // when there is no time to set.
            throw fs::filesystem_error("Cannot move a received item to its name", paths.partial, paths.received,
                                       renameError);
        }
        written = pathFromUtf8(freeAlternative(pathToUtf8(paths.received)));
        fs::rename(paths.partial, written);
    }
    if (modifiedTime) {
        setModifiedTimeSeconds(pathToUtf8(written), *modifiedTime);
    }
}

void ReceivedItemStore::closeTarget()
{
    if (target_ < 0) {
        return;
    }
    const int closed = ::close(std::exchange(target_, -1));
    if (closed != 0 && errno != EINTR) {
        // Some file systems report a failed write only here.
        throw std::system_error(errno, std::generic_category(), "Cannot write a received item");
    }
}

} // namespace tessaport
