/*
 * Settles the receiving folder from the given one, else the downloads folder, else the current
 * one. Only the first that applies is tested: if it is not a writable directory the result is an
 * error, not the next choice. The result holds either a folder with an optional note, or an error
 * with an empty folder.
 */
#include "entry/download_folder.hpp"

#include "transfer/path_text.hpp"
#include "transfer/storage_locations.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace tessaport {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view currentFolderNote = "No downloads folder; receiving into the current folder, ";
constexpr std::string_view createdNote = "Created the download folder ";
constexpr std::string_view cannotCreateText = "Cannot create the download folder ";
constexpr std::string_view notAFolderText = "The download folder is not a folder: ";
constexpr std::string_view cannotWriteText = "Cannot write to the download folder ";

std::string withReason(std::string_view text, const std::string& folder, const std::string& reason)
{
    return std::string(text) + folder + ": " + reason + ".";
}

// Asked of the system rather than tried with a file, so that nothing is left
// behind; the effective user decides, as it does for the writes that follow.
std::optional<std::string> whyNotWritable(const std::string& folder)
{
    std::error_code error;
    // Links are followed here, so a link to a directory passes the directory test below.
    const auto status = fs::status(pathFromUtf8(folder), error);
    if (error) {
        return withReason(cannotWriteText, folder, error.message());
    }
    if (!fs::is_directory(status)) {
        return std::string(notAFolderText) + folder;
    }
    // Creating entries in a directory takes search permission as well as write permission, hence
    // both flags.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return withReason(cannotWriteText, folder, std::strerror(errno));
    }
    return std::nullopt;
}

DownloadFolderChoice usable(std::string folder, std::optional<std::string> note)
{
    // The note is dropped on error, so even a folder just created is not announced when it fails
    // the test.
    if (auto error = whyNotWritable(folder)) {
        return {{}, std::nullopt, std::move(error)};
    }
    return {std::move(folder), std::move(note), std::nullopt};
}

} // namespace

DownloadFolderChoice chooseDownloadFolder(const std::optional<std::string>& given)
{
    if (given && !given->empty()) {
        std::error_code error;
        const auto path = pathFromUtf8(*given);
        // Links are not followed here, so a dangling link counts as existing and is left to the
        // check in usable instead of being created.
        if (fs::symlink_status(path, error).type() == fs::file_type::not_found) {
            // create_directories also returns false when there was nothing to create, so only
            // false together with an error is a failure.
            if (!fs::create_directories(path, error) && error) {
                return {{}, std::nullopt, withReason(cannotCreateText, *given, error.message())};
            }
            return usable(*given, std::string(createdNote) + *given + ".");
        }
        return usable(*given, std::nullopt);
    }
    if (auto folder = findDownloadDir(); !folder.empty()) {
        return usable(std::move(folder), std::nullopt);
    }
    std::error_code error;
    const auto current = fs::current_path(error);
    if (error) {
        return {{}, std::nullopt, withReason(cannotWriteText, ".", error.message())};
    }
    const std::string folder = pathToUtf8(current);
    return usable(folder, std::string(currentFolderNote) + folder + ".");
}

} // namespace tessaport
