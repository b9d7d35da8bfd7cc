#pragma once

#include <optional>
#include <string>

namespace tessaport {

// A text just copied on this device, offered once for sending. The last text
// offered is kept in the clip file so a restart does not offer it again.
struct ClipboardSuggestion {
    std::optional<std::string> text;
    bool used = false;

    // Takes a clipboard text that differs from the clip file's as the new
    // suggestion and stores it there. Failures count as "nothing new".
    void check();
    // The suggestion's text, which is then used up.
    std::optional<std::string> take();
};

// ".tessaport_text_clip" in the temporary folder.
std::string clipFilePath();

} // namespace tessaport
