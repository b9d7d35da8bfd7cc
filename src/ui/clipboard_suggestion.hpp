#pragma once

#include <optional>
#include <string>

namespace tessaport {

// A text just copied on this device, offered once for sending. The last text
// offered is kept in the window's private clip file (copied texts are often
// passwords), which goes when the window closes.
struct ClipboardSuggestion {
    std::optional<std::string> text;
    bool used = false;

    // The suggestion's text, which is then used up.
    std::optional<std::string> take();
};

// Stores a clipboard text that differs from the clip file's there and returns
// it as the new suggestion. Reads and writes the disk: called away from the UI
// thread. Without the window's private files every text is new.
std::optional<std::string> recordClipboardText(const std::string& clipboardText);

// The clip file's name among the window's private files.
inline constexpr const char* clipFileName = ".tessaport_text_clip";

} // namespace tessaport
