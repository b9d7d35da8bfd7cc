#include "entry/console_progress.hpp"

#include "entry/console_size_text.hpp"
#include "transfer/utf8_text.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tessaport {
namespace {

using namespace std::chrono_literals;

constexpr auto lineInterval = 1000ms;
constexpr std::int64_t shortestKept = 9;
constexpr std::string_view ellipsis = "...";
constexpr char replacementCharacter = '?';

// Byte offsets at which the characters of UTF-8 `text` start, so that names
// are measured and cut in characters, never inside one.
std::vector<std::size_t> characterStarts(std::string_view text)
{
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 0 || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            starts.push_back(i);
        }
    }
    return starts;
}

// Keeps the first keep / 2 and the last keep - keep / 2 characters around
// "...". A name that would not get shorter that way stays whole.
std::string shortenedName(std::string_view name, std::int64_t keep)
{
    const auto starts = characterStarts(name);
    const auto length = static_cast<std::int64_t>(starts.size());
    if (length <= keep + static_cast<std::int64_t>(ellipsis.size())) {
        return std::string(name);
    }
    const auto head = static_cast<std::size_t>(keep / 2);
    const auto tail = static_cast<std::size_t>(keep - keep / 2);
    std::string result(name.substr(0, starts[head]));
    result += ellipsis;
    result += name.substr(starts[starts.size() - tail]);
    return result;
}

// Names come from the peer too: control characters (C0, DEL and the UTF-8
// encoded C1 range) are replaced so that a name cannot drive the terminal. A
// local path may hold bytes that are not UTF-8; they show as U+FFFD.
std::string printableName(std::string_view rawName)
{
    const std::string name = validUtf8(rawName);
    std::string result;
    result.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x20 || byte == 0x7F) {
            result += replacementCharacter;
            continue;
        }
        if (byte == 0xC2 && i + 1 < name.size()) {
            const auto next = static_cast<unsigned char>(name[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                result += replacementCharacter;
                ++i;
                continue;
            }
        }
        result += name[i];
    }
    return result;
}

} // namespace

std::string progressLine(std::string_view displayName, std::int64_t done, std::int64_t total, std::int64_t startOffset,
                         std::int64_t elapsedMicroseconds, int width)
{
    std::string amounts = ": " + consoleSizeText(done) + " / " + consoleSizeText(total);
    if (total > 0) {
        amounts += " (" + std::to_string(done * 100 / total) + "%)";
    }

    const std::int64_t elapsedMilliseconds = elapsedMicroseconds / 1000;
    const std::int64_t speed = elapsedMilliseconds >= 1 ? (done - startOffset) * 1000 / elapsedMilliseconds : 0;
    std::string speedText;
    if (speed >= 1) {
        speedText = "[" + consoleSizeText(speed) + "/s]";
        const std::int64_t remaining = (total - done) / speed;
        if (remaining > 60) {
            speedText += " " + std::to_string(remaining / 60) + " m " + std::to_string(remaining % 60) + " s";
        } else if (remaining > 0) {
            speedText += " " + std::to_string(remaining) + " s";
        }
    }

    const auto fixedLength = static_cast<std::int64_t>(amounts.size() + speedText.size());
    const auto nameLength = static_cast<std::int64_t>(characterStarts(displayName).size());
    const std::int64_t gap = width - fixedLength - 1 - nameLength;
    if (gap > 0) {
        return std::string(displayName) + amounts + std::string(static_cast<std::size_t>(gap), ' ') + speedText;
    }
    const std::int64_t keep = std::max(shortestKept, width - fixedLength - 5);
    return shortenedName(displayName, keep) + amounts + " " + speedText;
}

ConsoleProgress::ConsoleProgress(ConsoleWriter& writer, ShownPath shownPath, Clock clock)
    : writer_(writer),
      shownPath_(std::move(shownPath)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })),
      itemStartTime_(clock_()),
      lastLineTime_(itemStartTime_)
{
}

void ConsoleProgress::onProgress(const std::string& id, std::int64_t done, std::int64_t total)
{
    if (id == textItemId) {
        return;
    }
    itemDone_ = done;
    const auto now = clock_();
    if (id != currentId_) {
        currentId_ = id;
        displayName_ = displayNameOf(id);
        itemStartTime_ = now;
        lastLineTime_ = now;
        startOffset_ = done;
        itemTotal_ = total;
    }

    if (writer_.hasTerminal() &&
        std::chrono::duration_cast<std::chrono::milliseconds>(now - lastLineTime_) > lineInterval) {
        try {
            const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - itemStartTime_).count();
            writer_.printLine(
                progressLine(displayName_, itemDone_, itemTotal_, startOffset_, elapsed, writer_.columns()), true,
                ConsoleColor::yellow, true);
            lastLineTime_ = now;
        } catch (const std::runtime_error&) {
            // The terminal went away since it was asked about: skip this line, the transfer goes on.
        }
    }

    if (done >= total) {
        writer_.printLine(displayName_ + ": " + consoleSizeText(total));
    }
}

std::string ConsoleProgress::displayNameOf(const std::string& id) const
{
    const std::optional<std::string> path = shownPath_ ? shownPath_(id) : std::nullopt;
    return printableName(path ? *path : id);
}

} // namespace tessaport
