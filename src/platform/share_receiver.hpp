#pragma once

#include "platform/shared_item.hpp"
#include "platform/subscription.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessaport {

// Turns what other applications share into this one into a transfer: a shared
// text or link is sent as a text, anything else as files. Only phones have a
// share sheet; a desktop only hands over the files the window was opened with.
class ShareReceiver {
public:
    using OnSharedText = std::function<void(const std::string& text)>;
    using OnSharedFiles = std::function<void(const std::vector<std::string>& paths)>;

    ShareReceiver(OnSharedText onSharedText, OnSharedFiles onSharedFiles);
    ~ShareReceiver();
    ShareReceiver(const ShareReceiver&) = delete;
    ShareReceiver& operator=(const ShareReceiver&) = delete;

    // Follows the share sheet and asks for the batch the application was launched with.
    void start();
    // Stops following the share sheet.
    void stop();
    void handleSharedBatch(const SharedBatch& batch);

private:
    struct Reactions;

    std::shared_ptr<Reactions> reactions_;
    std::unique_ptr<Subscription> subscription_;
};

} // namespace tessaport
