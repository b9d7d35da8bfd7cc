#include "ui/clipboard_suggestion.hpp"

#include "common/debug_log.hpp"
#include "transfer/storage_locations.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

namespace tessaport {

namespace {

constexpr std::string_view clipFileName = ".tessaport_text_clip";

std::optional<std::string> readClipFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace

std::string clipFilePath()
{
    return (std::filesystem::path(temporaryDir()) / std::string(clipFileName)).string();
}

std::optional<std::string> recordClipboardText(const std::string& clipboardText)
{
    if (clipboardText.empty()) {
        return std::nullopt;
    }
    try {
        const std::string path = clipFilePath();
        if (readClipFile(path) == clipboardText) {
            return std::nullopt;
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc) << clipboardText;
        return clipboardText;
    } catch (const std::exception& failure) {
        debugLog(std::string("clipboard check failed: ") + failure.what());
        return std::nullopt;
    }
}

std::optional<std::string> ClipboardSuggestion::take()
{
    used = true;
    return std::exchange(text, std::nullopt);
}

} // namespace tessaport
