#include "transfer/receive_task.hpp"

#include "transfer/file_item_writer.hpp"
#include "transfer/receive_engine.hpp"
#include "transfer/storage_locations.hpp"

namespace tessaport {

ReceiveTask::ReceiveTask(std::string code, std::string folder)
    : typedCode(std::move(code)), downloadDir(std::move(folder))
{
}

std::shared_ptr<TransferEngine> ReceiveTask::createEngine()
{
    if (downloadDir.empty()) {
        downloadDir = findDownloadDir();
    }
    if (downloadDir.empty()) {
        downloadDir = downloadDirToMake(); // made before any peer is contacted
    }
    // What the sender announced is in the engine's list; the writer asks only
    // during the engine's own calls.
    ReceiveEngine::Events events;
    events.writer = std::make_shared<FileItemWriter>(
        downloadDir,
        [this](const std::string& id) {
            FileItemWriter::Announced announced;
            announced.checked = receiveEngine_->checksumsAnnounced();
            if (const std::int64_t* size = receiveEngine_->itemSizes().find(id)) {
                announced.size = *size;
            }
            if (const ItemAttribute* attribute = receiveEngine_->itemAttributes().find(id)) {
                announced.modifiedTime = attribute->modifiedTime;
            }
            return announced;
        },
        [this](const std::string& id, const std::string& path) {
            // Shown where it is, not where its name would have put it.
            landedAs_[id] = path;
        });
    events.onProgress = onProgress;
    events.onItemList = [this](const ItemSizes& sizes, const ItemAttributes& attributes) {
        landedAs_.clear();
        if (onItemList) onItemList(sizes, attributes);
    };
    receiveEngine_ = ReceiveEngine::create(std::move(events));
    return receiveEngine_;
}

std::optional<std::string> ReceiveTask::shownPath(const std::string& id) const
{
    const auto landed = landedAs_.find(id);
    return displayPath(downloadDir, landed == landedAs_.end() ? id : landed->second);
}

} // namespace tessaport
