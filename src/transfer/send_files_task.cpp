/*
 * Flattens files, folders and in-memory items into one list of ids and sizes, and tells the engine
 * where each id is read from. One walk fills the sizes, attributes and sources in step, and a
 * source is later found by the item's position in the engine's list, so the sources kept here must
 * come from the same walk as that list. Paths are stored compactly and put together again on
 * demand, while in-memory items are kept whole.
 */
#include "transfer/send_files_task.hpp"

#include "transfer/file_item_reader.hpp"
#include "transfer/file_times.hpp"
#include "transfer/folder_listing.hpp"
#include "transfer/item_id.hpp"
#include "transfer/send_engine.hpp"

#include <filesystem>

namespace tessaport {

struct SendFilesTask::Walk {
    ItemSizes sizes;
    ItemAttributes attributes;
    Sources sources;
};

SendFilesTask::SendFilesTask(std::vector<TransferItem> sourceItems) : items(std::move(sourceItems))
{
}

SendFilesTask::~SendFilesTask() = default;

// Appends one item's path. "/home/docs/x.txt" with a folder length of 10 keeps "/home/docs" among
// the folders and adds "/x.txt" to the paths. Comparing with the last folder is enough to store it
// once, because a folder's files are added in a row.
void SendFilesTask::Sources::add(std::string_view path, std::size_t folderLength)
{
    if (folderLength == 0) {
        folderOf.push_back(noFolder);
    } else {
        const std::string_view folder = path.substr(0, folderLength);
        if (folders.empty() || folders.back() != folder) {
            folders.emplace_back(folder);
        }
        folderOf.push_back(static_cast<std::uint32_t>(folders.size() - 1));
    }
    paths += path.substr(folderLength);
    pathEnds.push_back(paths.size());
}

// `position` must be that of an added item. With "/x.txt" and "/y/z" stored, the ends are 6 and
// 10, so position 1 takes the characters from 6 up to 10.
std::string SendFilesTask::Sources::pathAt(std::size_t position) const
{
    const std::size_t from = position == 0 ? 0 : pathEnds[position - 1];
    const std::string_view below = std::string_view(paths).substr(from, pathEnds[position] - from);
    return folderOf[position] == noFolder ? std::string(below) : folders[folderOf[position]] + std::string(below);
}

SendFilesTask::Walk SendFilesTask::walk(const std::vector<TransferItem>& source) const
{
    Walk result;
    // Ids are kept distinct within this walk only, as each walk builds a whole new list.
    auto isTaken = [&result](const std::string& id) { return result.sizes.contains(id); };
    // `folderLength`: how much of `path` is the walked folder's, 0 for an item given itself.
    auto add = [&](std::string_view name, std::int64_t size, std::string_view path, std::size_t folderLength) {
        const std::string id = makeItemId(name, isTaken);
        result.sizes.set(id, size);
        result.sources.add(path, folderLength);
        if (!path.empty() && size >= 0) {
            // A path that does not exist fails the run with dataInvalid.
            result.attributes.set(id, ItemAttribute{modifiedTimeSeconds(std::string(path))});
        }
    };
    for (const TransferItem& item : source) {
        const bool inMemory = !item.bytes.empty() || item.readStream;
        if (!inMemory && !item.path.empty() && std::filesystem::is_directory(item.path)) {
            listFolder(item.path,
                       [&add](ListedFile file) { add(file.relativeName, file.size, file.path, file.folderLength); });
        } else {
            // The current count is the position this item is about to get, so this has to come
            // before add().
            if (inMemory) result.sources.held.emplace(result.sizes.size(), item);
            add(item.name, item.size, item.path, 0);
        }
    }
    return result;
}

const TransferItem* SendFilesTask::findSource(const std::string& id)
{
    const std::optional<std::size_t> position = sendEngine_ ? sendEngine_->itemSizes().position(id) : std::nullopt;
    if (!position) {
        return nullptr;
    }
    if (auto held = sources_.held.find(*position); held != sources_.held.end()) {
        return &held->second;
    }
    // File items share this one slot, so looking up another overwrites the one returned before.
    opened_ = TransferItem{
        .path = sources_.pathAt(*position), .name = id, .size = sendEngine_->itemSizes()[*position].second};
    return &opened_;
}

std::optional<std::string> SendFilesTask::shownPath(const std::string& id) const
{
    const std::optional<std::size_t> position = sendEngine_ ? sendEngine_->itemSizes().position(id) : std::nullopt;
    std::string path = position ? sources_.pathAt(*position) : std::string();
    // An in-memory item given without a path has nothing to show.
    return path.empty() ? std::nullopt : std::optional(std::move(path));
}

std::shared_ptr<TransferEngine> SendFilesTask::createEngine()
{
    Walk walked = walk(items);
    sources_ = std::move(walked.sources);
    // The callbacks below hold a plain pointer to this task, so it must be alive whenever the
    // engine calls them.
    sendEngine_ = SendEngine::create(
        SendEngine::Config{.itemSizes = std::move(walked.sizes), .itemAttributes = std::move(walked.attributes)},
        SendEngine::Events{
            .onItemList =
                [this](const ItemSizes& sizes, const ItemAttributes& attributes) {
                    // Looked up when the list goes out, so a handler set after this point is still
                    // called; onProgress is copied now and has to be set before.
                    if (onItemList) onItemList(sizes, attributes);
                },
            .onProgress = onProgress,
            .reader = std::make_shared<FileItemReader>([this](const std::string& id) { return findSource(id); }),
            .onReadStream = [this](const std::string& id) -> ReadStream {
                const TransferItem* entry = findSource(id);
                return entry ? entry->readStream : ReadStream{};
            },
        });
    return sendEngine_;
}

void SendFilesTask::addItems(std::vector<TransferItem> newItems)
{
    Walk walked = walk(newItems);
    if (sendEngine_) {
        // This throws once the list has gone out, before the items and sources are touched, so a
        // refused call leaves them matching the engine's list. Without an engine yet,
        // createEngine() walks the new items itself.
        sendEngine_->replaceItems(std::move(walked.sizes), std::move(walked.attributes));
    }
    items = std::move(newItems);
    sources_ = std::move(walked.sources);
}

} // namespace tessaport
