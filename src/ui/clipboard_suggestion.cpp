#include "ui/clipboard_suggestion.hpp"

#include "connection/debug_log.hpp"
#include "transfer/storage_locations.hpp"

#include <QClipboard>
#include <QGuiApplication>

#include <filesystem>
#include <fstream>
#include <iterator>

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

void ClipboardSuggestion::check()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        return;
    }
    const QString clipboardText = clipboard->text();
    if (clipboardText.isEmpty()) {
        return;
    }
    try {
        const std::string path = clipFilePath();
        const std::string current = clipboardText.toStdString();
        if (readClipFile(path) == current) {
            return;
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc) << current;
        text = current;
    } catch (const std::exception& failure) {
        debugLog(std::string("clipboard check failed: ") + failure.what());
    }
}

std::optional<std::string> ClipboardSuggestion::take()
{
    used = true;
    return std::exchange(text, std::nullopt);
}

} // namespace tessaport
