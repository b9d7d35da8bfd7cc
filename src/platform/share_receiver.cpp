#include "platform/share_receiver.hpp"

#include "common/debug_log.hpp"
#include "platform/platform.hpp"

#include <exception>

namespace tessaport {

namespace {

constexpr std::string_view streamErrorPrefix = "Shared: getIntentDataStream error: ";

bool isText(SharedItemKind kind)
{
    return kind == SharedItemKind::text || kind == SharedItemKind::link;
}

} // namespace

struct ShareReceiver::Reactions {
    OnSharedText onSharedText;
    OnSharedFiles onSharedFiles;

    void handle(const SharedBatch& batch) const
    {
        if (batch.empty()) {
            return;
        }
        // A failing reaction ends only itself; later batches are handled as usual.
        try {
            const SharedItem& first = batch.front();
            if (isText(first.kind) && first.value) {
                onSharedText(*first.value);
                return;
            }
            std::vector<std::string> paths;
            for (const SharedItem& item : batch) {
                if (item.value) paths.push_back(*item.value);
            }
            onSharedFiles(paths);
        } catch (const std::exception& failure) {
            debugLog(std::string("shared items not taken: ") + failure.what());
        }
    }
};

ShareReceiver::ShareReceiver(OnSharedText onSharedText, OnSharedFiles onSharedFiles)
    : reactions_(std::make_shared<Reactions>(Reactions{std::move(onSharedText), std::move(onSharedFiles)}))
{
}

ShareReceiver::~ShareReceiver()
{
    stop();
}

void ShareReceiver::start()
{
    Platform& platform = currentPlatform();
    // The platform may answer after this receiver has gone.
    const std::weak_ptr<Reactions> reactions = reactions_;
    auto onBatch = [reactions](const SharedBatch& batch) {
        if (auto alive = reactions.lock()) alive->handle(batch);
    };
    // Only phones have a share sheet; a desktop hands over the files it was opened with.
    if (platform.isPhone()) {
        subscription_ = platform.subscribeToShares(
            onBatch, [](const std::string& error) { debugLog(std::string(streamErrorPrefix) + error); });
    }
    platform.requestLaunchBatch(onBatch);
}

void ShareReceiver::stop()
{
    subscription_.reset();
}

void ShareReceiver::handleSharedBatch(const SharedBatch& batch)
{
    // A reaction may dispose of the screen that owns this receiver.
    const std::shared_ptr<Reactions> reactions = reactions_;
    reactions->handle(batch);
}

} // namespace tessaport
