/*
 * Turns a clipboard text into a suggestion that is handed out once. The clip file serves as the
 * memory of the last text, so copying the same one again offers nothing.
 */
#include "ui/clipboard_suggestion.hpp"

#include "common/debug_log.hpp"
#include "ui/private_files.hpp"

#include <utility>

namespace tessaport {

std::optional<std::string> recordClipboardText(const std::string& clipboardText)
{
    if (clipboardText.empty()) {
        return std::nullopt;
    }
    const auto files = PrivateFiles::current();
    if (!files) {
        return clipboardText;
    }
    if (files->read(clipFileName) == clipboardText) {
        return std::nullopt;
    }
    // A failed write does not withhold the suggestion; the text may then count as new again on the
    // next call.
    if (!files->write(clipFileName, clipboardText)) {
        debugLog("clipboard text not kept");
    }
    return clipboardText;
}

std::optional<std::string> ClipboardSuggestion::take()
{
    used = true;
    return std::exchange(text, std::nullopt);
}

} // namespace tessaport
