#include "transfer/received_item_store.hpp"

#include "common/debug_log.hpp"
#include "transfer/file_times.hpp"
#include "transfer/open_folder.hpp"
#include "transfer/partial_record.hpp"
#include "transfer/sha256.hpp"
#include "transfer/storage_locations.hpp"
#include "transfer/task_model.hpp"

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaport {
namespace {

constexpr const char* noDownloadFolderMessage = "No download folder";
constexpr const char* refusedIdMessage =
    "Item id refused: it leads outside the download folder or names a partial file";
constexpr const char* noFreeNameMessage = "No free name for the received item";
constexpr const char* writeFailureMessage = "Cannot write a received item";

// The id's components: the folders on the way, then the item's own name. Refused ids
// throw; "." and empty components stay where they are.
std::vector<std::string> componentsOf(const std::string& downloadDir, const std::string& id)
{
    if (downloadDir.empty()) {
        throw std::runtime_error(noDownloadFolderMessage);
    }
    if (!receivedPath(downloadDir, id)) {
        throw std::runtime_error(refusedIdMessage);
    }
    std::vector<std::string> components;
    std::size_t start = 0;
    while (true) {
        const auto end = id.find('/', start);
        const std::string component = id.substr(start, end == std::string::npos ? end : end - start);
        if (!component.empty() && component != ".") {
            components.push_back(component);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    if (components.empty() || id.back() == '/') {
        throw std::runtime_error(refusedIdMessage);
    }
    return components;
}

std::string joined(const std::vector<std::string>& folders, const std::string& name)
{
    std::string path;
    for (const auto& folder : folders) {
        path += folder + "/";
    }
    return path + name;
}

// "Already here" needs proof: without a hash, the announced size and modification time.
bool provenEqual(const struct stat& info, std::int64_t size, std::optional<std::int64_t> modifiedTime)
{
    return S_ISREG(info.st_mode) && static_cast<std::int64_t>(info.st_size) == size && modifiedTime &&
        static_cast<std::int64_t>(info.st_mtim.tv_sec) == *modifiedTime;
}

std::string candidateName(const std::string& name, int n)
{
    return n == 0 ? name : alternativeName(name, n);
}

} // namespace

// Where an item goes and what is there of it.
struct ReceivedItemStore::Placement {
    enum Kind {
        complete, // proven here already: nothing to write
        continuable, // our partial, continued from its length
        stale, // our partial (or, for the text, anything at the partial's name): started over
        fresh, // nothing at the partial's name: made new
    } kind = fresh;
    std::int64_t position = 0;
    std::optional<OpenFolder> folder; // absent: nothing is here yet and nothing was made
    std::string name; // the item's name as sent
    int alternative = 0; // 0: that name, else its N-th alternative
    std::string ownKey; // the partial relative to the download folder
    FileDescriptor partial; // continuable and stale: the partial file, open
    std::string foundKey; // complete: the file found, relative to the download folder
};

struct ReceivedItemStore::OpenItem {
    std::string id;
    OpenFolder folder;
    std::string name;
    int alternative = 0;
    std::string ownKey;
    FileDescriptor target;
    std::optional<Sha256> hash; // of the bytes in target
};

ReceivedItemStore::ReceivedItemStore(std::string downloadDir) : downloadDir_(std::move(downloadDir))
{
}

ReceivedItemStore::~ReceivedItemStore() = default;

ReceivedItemStore::Placement ReceivedItemStore::place(const std::string& id, std::int64_t announcedSize,
                                                      std::optional<std::int64_t> modifiedTime, bool create) const
{
    auto components = componentsOf(downloadDir_, id);
    const std::string name = components.back();
    components.pop_back();
    const bool isText = id == textItemId;

    Placement placement;
    placement.name = name;
    std::optional<OpenFolder> folder = folderOf(components, create);
    if (!folder) {
        return placement; // nothing of it can be here
    }

    const PartialRecord announced{announcedSize, modifiedTime};
    // The text's names are ours alone (an id cannot end in ".tessaport", and the face takes
    // the text and removes its file): it always starts over at its own name.
    const int lastCandidate = isText ? 0 : lastAlternative;
    for (int n = 0; n <= lastCandidate; ++n) {
        const std::string candidate = candidateName(name, n);
        if (!isText) {
            if (const auto there = folder->look(candidate)) {
                const std::string key = joined(components, candidate);
                if (provenEqual(*there, announcedSize, modifiedTime) && !differing_.contains(key)) {
                    placement.kind = Placement::complete;
                    placement.position = announcedSize;
                    placement.alternative = n;
                    placement.foundKey = key;
                    placement.folder = std::move(folder);
                    return placement;
                }
                continue;
            }
        }
        const std::string partialName = candidate + std::string(partialExtension);
        placement.alternative = n;
        placement.ownKey = joined(components, partialName);
        const auto there = folder->look(partialName);
        if (!there) {
            placement.kind = Placement::fresh;
            placement.folder = std::move(folder);
            return placement;
        }
        // Read too: a continued partial's bytes are hashed first.
        FileDescriptor partial = folder->openRegular(partialName, create ? O_RDWR : O_RDONLY);
        struct stat info {};
        if (partial && ::fstat(partial.get(), &info) != 0) {
            throw std::system_error(errno, std::generic_category(), "Cannot look at a partial file");
        }
        // Ours: made by us (recorded, or made by this store) and not a second name of another file.
        const StoredRecord stored = partial ? readPartialRecord(partial.get()) : StoredRecord{};
        const bool ours = partial && info.st_nlink == 1 &&
            (stored.kind != StoredRecord::none || ownPartials_.contains(placement.ownKey));
        if (!ours) {
            if (!isText) {
                continue; // not ours to continue or replace
            }
            partial.reset(); // the text's name: what is there is removed, not written through
        }
        const auto held = static_cast<std::int64_t>(info.st_size);
        // A text always starts over, and a partial file longer than the item cannot be a
        // prefix of it: requesting from its length would ask for nothing and leave the item
        // missing. One recorded for another version of the item would mix the two.
        const bool continuable = ours && !isText && held <= announcedSize && stored.kind != StoredRecord::unreadable &&
            (stored.kind == StoredRecord::none || continuesAs(stored.record, announced));
        placement.kind = continuable ? Placement::continuable : Placement::stale;
        placement.position = continuable ? held : 0;
        placement.partial = std::move(partial);
        placement.folder = std::move(folder);
        return placement;
    }
    throw std::runtime_error(noFreeNameMessage);
}

std::optional<OpenFolder> ReceivedItemStore::folderOf(const std::vector<std::string>& components, bool create) const
{
    // A folder's items come one after another: its descriptor serves them all while the
    // folder is not removed (moved, it still holds what was written into it).
    if (lastFolder_ && lastFolder_->first == components && lastFolder_->second.stillThere()) {
        return lastFolder_->second;
    }
    lastFolder_.reset();
    std::optional<OpenFolder> folder = OpenFolder::open(downloadDir_);
    if (!folder && create) {
        std::filesystem::create_directories(downloadDir_);
        folder = OpenFolder::open(downloadDir_);
    }
    for (std::size_t i = 0; folder && i < components.size(); ++i) {
        folder = folder->child(components[i], create);
    }
    if (folder) {
        lastFolder_.emplace(components, *folder);
    }
    return folder;
}

std::int64_t ReceivedItemStore::start(const std::string& id, std::int64_t announcedSize,
                                      std::optional<std::int64_t> modifiedTime, bool checked)
{
    closeTarget();
    found_.reset();
    Placement placement = place(id, announcedSize, modifiedTime, true);
    if (placement.kind == Placement::complete) {
        if (checked) {
            // Equal size and time make it likely the item; the sender's hash decides.
            FoundItem found{id, placement.foundKey, std::nullopt};
            const FileDescriptor file =
                placement.folder->openRegular(candidateName(placement.name, placement.alternative), O_RDONLY);
            Sha256 hash;
            if (file && hash.updateFromFile(file.get(), 0, announcedSize)) {
                found.sha256 = hash.finish();
            }
            found_ = std::move(found);
        }
        return placement.position;
    }
    const std::string partialName =
        candidateName(placement.name, placement.alternative) + std::string(partialExtension);
    FileDescriptor target = std::move(placement.partial);
    if (placement.kind == Placement::continuable) {
        if (::lseek(target.get(), 0, SEEK_END) < 0) {
            throw std::system_error(errno, std::generic_category(), "Cannot continue a partial file");
        }
    } else if (target) {
        if (::ftruncate(target.get(), 0) != 0) {
            throw std::system_error(errno, std::generic_category(), "Cannot start a partial file over");
        }
    } else {
        if (placement.kind == Placement::stale) {
            placement.folder->remove(partialName); // the text's own name, whatever took it
        }
        target = placement.folder->create(partialName);
    }
    std::optional<Sha256> hash;
    if (checked) {
        hash.emplace();
        if (placement.position > 0 && !hash->updateFromFile(target.get(), 0, placement.position)) {
            throw std::runtime_error("A partial file shrank while it was hashed");
        }
    }
    // Without a record (the file system keeps none) the partial is known as ours by this store alone.
    writePartialRecord(target.get(), PartialRecord{announcedSize, modifiedTime});
    ownPartials_.insert(placement.ownKey);
    open_ = std::make_unique<OpenItem>(OpenItem{id, std::move(*placement.folder), placement.name, placement.alternative,
                                                placement.ownKey, std::move(target), std::move(hash)});
    return placement.position;
}

std::int64_t ReceivedItemStore::heldPosition(const std::string& id, std::int64_t announcedSize,
                                             std::optional<std::int64_t> modifiedTime) const
{
    return place(id, announcedSize, modifiedTime, false).position;
}

void ReceivedItemStore::append(const std::uint8_t* data, std::size_t size)
{
    const int target = open_ ? open_->target.get() : -1;
    if (target >= 0 && open_->hash) {
        open_->hash->update(data, size);
    }
    while (target >= 0 && size > 0) {
        const ssize_t written = ::write(target, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            throw std::system_error(errno, std::generic_category(), writeFailureMessage);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

ItemVerdict ReceivedItemStore::finish(const std::string& id, std::int64_t announcedSize,
                                      std::optional<std::int64_t> modifiedTime,
                                      const std::optional<ItemChecksum>& checksum, std::string* storedAs)
{
    if (!open_ || open_->id != id) {
        closeTarget();
        // Nothing was opened for it: it was here already, unless its hash says otherwise.
        const std::optional<FoundItem> found = std::exchange(found_, std::nullopt);
        if (found && found->id == id && checksum && checksum->sha256 && found->sha256 != checksum->sha256) {
            differing_.insert(found->key);
            return ItemVerdict::existingDiffers;
        }
        return ItemVerdict::accepted;
    }
    const std::unique_ptr<OpenItem> item = std::move(open_);
    struct stat info {};
    if (::fstat(item->target.get(), &info) != 0) {
        throw std::system_error(errno, std::generic_category(), writeFailureMessage);
    }
    // Incomplete, or complete but unchecked so far: kept for the next transfer of this item.
    if (static_cast<std::int64_t>(info.st_size) != announcedSize || (item->hash && !checksum)) {
        item->target.closeChecked(writeFailureMessage);
        return ItemVerdict::accepted;
    }
    const std::string partialName = candidateName(item->name, item->alternative) + std::string(partialExtension);
    if (item->hash && checksum->sha256 && item->hash->finish() != *checksum->sha256) {
        item->target.closeChecked(writeFailureMessage);
        item->folder.remove(partialName);
        ownPartials_.erase(item->ownKey);
        return ItemVerdict::bytesDiffer;
    }

    // The record has served its purpose; the received file carries nothing of ours.
    removePartialRecord(item->target.get());
    if (modifiedTime) {
        // Set on every item completed, so that the next transfer into this folder finds it
        // proven here. A time this system cannot keep costs only that.
        try {
            setModifiedTimeSeconds(item->target.get(), *modifiedTime);
        } catch (const std::exception& failure) {
            debugLog(std::string("received item keeps its own time: ") + failure.what());
        }
    }
    item->target.closeChecked(writeFailureMessage);

    if (id == textItemId) {
        item->folder.moveReplacing(partialName, item->name);
        ownPartials_.erase(item->ownKey);
        return ItemVerdict::accepted;
    }
    // The name was free at the start; taken meanwhile, the next free alternative is used.
    for (int n = item->alternative; n <= lastAlternative; ++n) {
        const std::string finalName = candidateName(item->name, n);
        if (item->folder.moveWithoutReplacing(partialName, finalName)) {
            if (n > 0 && storedAs) {
                // The partial's path, with the final name in place of the partial's.
                *storedAs = item->ownKey.substr(0, item->ownKey.size() - partialName.size()) + finalName;
            }
            ownPartials_.erase(item->ownKey);
            return ItemVerdict::accepted;
        }
    }
    throw std::runtime_error(noFreeNameMessage);
}

void ReceivedItemStore::closeTarget()
{
    if (const std::unique_ptr<OpenItem> item = std::move(open_)) {
        item->target.closeChecked(writeFailureMessage);
    }
}

} // namespace tessaport
