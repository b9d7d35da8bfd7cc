#pragma once

#include "entry/console_writer.hpp"
#include "transfer/task_model.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessaport {

// Turns a task's progress events into one self-refreshing console line and a
// completion line per item.
class ConsoleProgress {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // Gives where an item is shown to be (its file), if anywhere.
    using ShownPath = std::function<std::optional<std::string>(const std::string& id)>;

    ConsoleProgress(ConsoleWriter& writer, ShownPath shownPath, Clock clock = {});

    void onProgress(const std::string& id, std::int64_t done, std::int64_t total);

private:
    std::string displayNameOf(const std::string& id) const;

    ConsoleWriter& writer_;
    ShownPath shownPath_;
    Clock clock_;
    std::string currentId_;
    std::string displayName_;
    std::chrono::system_clock::time_point itemStartTime_;
    std::chrono::system_clock::time_point lastLineTime_;
    std::int64_t startOffset_ = 0;
    std::int64_t itemTotal_ = 0;
    std::int64_t itemDone_ = 0;
};

// The progress line for a terminal `width` columns wide: name, amounts, speed
// and remaining time, one column short of the width so that it never wraps.
std::string progressLine(std::string_view displayName, std::int64_t done, std::int64_t total, std::int64_t startOffset,
                         std::int64_t elapsedMicroseconds, int width);

} // namespace tessaport
