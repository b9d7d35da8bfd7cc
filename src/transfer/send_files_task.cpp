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
    OrderedMap<TransferItem> entries;
    ItemAttributes localAttributes;
};

SendFilesTask::SendFilesTask(std::vector<TransferItem> sourceItems) : items(std::move(sourceItems))
{
}

SendFilesTask::~SendFilesTask() = default;

SendFilesTask::Walk SendFilesTask::walk(const std::vector<TransferItem>& source) const
{
    Walk result;
    auto isTaken = [&result](const std::string& id) { return result.sizes.contains(id); };
    auto add = [&](TransferItem entry, const std::string& name) {
        std::string id = makeItemId(name, isTaken);
        result.sizes.set(id, entry.size);
        result.entries.set(id, std::move(entry));
    };
    for (const TransferItem& item : source) {
        const bool inMemory = !item.bytes.empty() || item.readStream;
        if (!inMemory && !item.path.empty() && std::filesystem::is_directory(item.path)) {
            for (ListedFile& file : listFolder(item.path)) {
                add(TransferItem{.path = file.path, .name = file.relativeName, .size = file.size}, file.relativeName);
            }
        } else {
            add(item, item.name);
        }
    }
    for (const auto& [id, entry] : result.entries) {
        if (entry.path.empty() || entry.size < 0) {
            continue; // a path that does not exist fails the run with dataInvalid
        }
        const std::int64_t seconds = modifiedTimeSeconds(entry.path);
        result.attributes.set(id, Json{{"modifiedTime", seconds}});
        result.localAttributes.set(id, Json{{"modifiedTime", seconds}, {"path", entry.path}});
    }
    return result;
}

std::shared_ptr<TransferEngine> SendFilesTask::createEngine()
{
    Walk walked = walk(items);
    entries = std::move(walked.entries);
    localAttributes = std::move(walked.localAttributes);
    sendEngine_ = SendEngine::create(
        SendEngine::Config{.itemSizes = std::move(walked.sizes), .itemAttributes = std::move(walked.attributes)},
        SendEngine::Events{
            .onItemList =
                [this](const ItemSizes& sizes, const ItemAttributes&) {
                    if (onItemList) onItemList(sizes, localAttributes);
                },
            .onProgress = onProgress,
            .reader = std::make_shared<FileItemReader>([this](const std::string& id) { return entries.find(id); }),
            .onReadStream = [this](const std::string& id) -> ReadStream {
                const TransferItem* entry = entries.find(id);
                return entry ? entry->readStream : ReadStream{};
            },
        });
    return sendEngine_;
}

void SendFilesTask::addItems(std::vector<TransferItem> newItems)
{
    Walk walked = walk(newItems);
    if (sendEngine_) {
        sendEngine_->replaceItems(std::move(walked.sizes), std::move(walked.attributes));
    }
    items = std::move(newItems);
    entries = std::move(walked.entries);
    localAttributes = std::move(walked.localAttributes);
}

} // namespace tessaport
