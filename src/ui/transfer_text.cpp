/*
 * Finds a transfer's text by mode: when sending, the caller's string or else the clip file; when
 * receiving, the finished file on disk. Nothing is kept between calls, so a received file is read
 * again in full each time.
 */
#include "ui/transfer_text.hpp"

#include "transfer/path_text.hpp"
#include "ui/clipboard_suggestion.hpp"
#include "ui/private_files.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tessaport {

namespace {

std::optional<std::string> readFile(const std::string& path)
{
    if (path.empty()) {
        return std::nullopt;
    }
    // Binary mode hands the bytes over as stored, without line ending translation.
    std::ifstream file(pathFromUtf8(path), std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace

std::optional<std::string> readTransferText(KavrelTaskMode mode, const std::optional<std::string>& sentText,
                                            const TransferListEntry& entry)
{
    switch (mode) {
    case KavrelTaskMode::sendText:
        // A present but empty text counts and is returned; the clip file is tried only when there
        // is none at all.
        if (sentText) {
            return sentText;
        }
        if (const auto files = PrivateFiles::current()) {
            return files->read(clipFileName);
        }
        return std::nullopt;
    case KavrelTaskMode::receiveText:
        // This is an equality test, so a progress past the size is refused just like one short of
        // it.
        if (entry.progressSize != entry.effectiveSize()) {
            return std::nullopt;
        }
        return readFile(entry.fullPath);
    default:
        return std::nullopt;
    }
}

} // namespace tessaport
