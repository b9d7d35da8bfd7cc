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
            if (const Json* attributes = receiveEngine_->itemAttributes().find(id)) {
                auto time = attributes->find("modifiedTime");
                if (time != attributes->end() && time->is_number_integer()) {
                    announced.modifiedTime = time->get<std::int64_t>();
                }
            }
            return announced;
        },
        [this](const std::string& id, const std::string& path) {
            // Shown where it is, not where its name would have put it.
            if (Json* entry = receivedAttributes.find(id); entry && entry->is_object()) {
                (*entry)["path"] = displayPath(downloadDir, path);
            }
        });
    events.onProgress = onProgress;
    events.onItemList = [this](const ItemSizes& sizes, const ItemAttributes& attributes) {
        receivedAttributes.clear();
        for (const auto& [id, size] : sizes) {
            const Json* received = attributes.find(id);
            Json entry = received && received->is_object() ? *received : Json::object();
            entry["path"] = displayPath(downloadDir, id);
            receivedAttributes.set(id, std::move(entry));
        }
        if (onItemList) onItemList(sizes, receivedAttributes);
    };
    receiveEngine_ = ReceiveEngine::create(std::move(events));
    return receiveEngine_;
}

} // namespace tessaport
