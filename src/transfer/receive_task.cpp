#include "transfer/receive_task.hpp"

#include "transfer/receive_engine.hpp"
#include "transfer/received_item_store.hpp"
#include "transfer/storage_locations.hpp"

namespace tessaport {

ReceiveTask::ReceiveTask(std::string code, std::string folder) : typedCode(std::move(code)), downloadDir(std::move(folder)) {}

ReceiveTask::~ReceiveTask() = default;

std::shared_ptr<TransferEngine> ReceiveTask::createEngine()
{
    if (downloadDir.empty()) {
        downloadDir = findDownloadDir();
    }
    store_ = std::make_unique<ReceivedItemStore>(downloadDir);
    auto announcedSize = [this](const std::string& id) {
        const std::int64_t* size = receiveEngine_->itemSizes().find(id);
        return size ? *size : 0;
    };
    auto announcedTime = [this](const std::string& id) -> std::optional<std::int64_t> {
        if (const Json* attributes = receiveEngine_->itemAttributes().find(id)) {
            auto time = attributes->find("modifiedTime");
            if (time != attributes->end() && time->is_number_integer()) {
                return time->get<std::int64_t>();
            }
        }
        return std::nullopt;
    };
    ReceiveEngine::Events events;
    events.onProgress = onProgress;
    events.onWriteData = [this](const std::string&, std::int64_t, const std::uint8_t* data, std::size_t size) {
        store_->append(data, size);
    };
    events.onOpenItem = [this, announcedSize, announcedTime](const std::string& id) -> std::optional<std::int64_t> {
        return store_->start(id, announcedSize(id), announcedTime(id));
    };
    events.onCloseItem = [this, announcedSize, announcedTime](const std::string& id) {
        store_->finish(id, announcedSize(id), announcedTime(id));
    };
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
