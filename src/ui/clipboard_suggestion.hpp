#pragma once

#include <optional>
#include <string>

namespace tessaport {

// A text just copied on this device, offered once for sending. The last text
// offered is kept in the clip file so a restart does not offer it again.
struct ClipboardSuggestion {
    std::optional<std::string> text;
    bool used = false;

    // The suggestion's text, which is then used up.
    std::optional<std::string> take();
};

// Stores a clipboard text that differs from the clip file's there and returns
// it as the new suggestion. Reads and writes the disk: called away from the UI
// thread. Failures count as "nothing new".
std::optional<std::string> recordClipboardText(const std::string& clipboardText);

// ".tessaport_text_clip" in the temporary folder.
std::string clipFilePath();

} // namespace tessaport
