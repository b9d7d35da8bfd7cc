/*
 * Finds the folders a transfer writes to and turns an item id into a path below them. Ids pass one
 * filter before they become a path: receivedPath refuses the ones that would leave the folder, and
 * partialPath builds on its answer, so both names follow the same rules. The lookups read the
 * environment and the file system afresh on each call and keep no state. Paths travel as UTF-8
 * strings and become fs::path only where the file system is asked.
 */
#include "transfer/storage_locations.hpp"

#include "common/debug_log.hpp"
#include "transfer/item_id.hpp"
#include "transfer/path_text.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace tessaport {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view downloadDirLogPrefix = "Download Director: ";
constexpr std::string_view noTemporaryDirMessage = "Unable to get temporary directory";
constexpr std::string_view downloadsFolderName = "Downloads";

bool isNativeSeparator(char c)
{
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

std::string joinPath(const std::string& folder, std::string_view relative)
{
    // An empty folder adds no separator, so the result is `relative` alone. "/home/a" and
    // "/home/a/" both give "/home/a/Downloads" on Linux.
    std::string joined = folder;
    if (!joined.empty() && !isNativeSeparator(joined.back())) {
        joined += static_cast<char>(fs::path::preferred_separator);
    }
    joined += relative;
    return joined;
}

// Ids come from the peer. Both separators count whatever system we run on, so the same id
// is refused everywhere.
bool leadsOutside(std::string_view id)
{
    const auto isSeparator = [](char c) { return c == '/' || c == '\\'; };
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // The empty test must come first, since front() needs at least one character. A NUL would cut
    // the name short in system calls that take C strings.
    if (id.empty() || isSeparator(id.front()) || id.find('\0') != std::string_view::npos) {
        return true;
    }
    if (id.size() >= 2 && isLetter(id[0]) && id[1] == ':') {
        return true;
    }
    // Compares whole components, so "a..b" passes while "a/../b" is refused: the first round sees
    // "a", the second starts at 2 and sees "..". After a trailing separator `start` equals the
    // size, which substr accepts, giving an empty last component.
    std::size_t start = 0;
    while (true) {
        const auto end = id.find_first_of("/\\", start);
        if (id.substr(start, end == std::string_view::npos ? end : end - start) == "..") {
            return true;
        }
        if (end == std::string_view::npos) {
            return false;
        }
        start = end + 1;
    }
}

std::string environment(const char* name)
{
    // A std::string must not be built from a null pointer, so an unset variable reads the same as
    // an empty one.
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::string homeDir()
{
#ifdef _WIN32
    return environment("USERPROFILE");
#else
    return environment("HOME");
#endif
}

bool isDirectory(const std::string& path)
{
    // With the error code overload a path that cannot be examined counts as no directory instead
    // of throwing.
    std::error_code error;
    return fs::is_directory(pathFromUtf8(path), error);
}

#if defined(__linux__)
// XDG_DOWNLOAD_DIR from user-dirs.dirs: "$HOME/name" or an absolute path, in double quotes.
std::optional<std::string> xdgDownloadDir(const std::string& home)
{
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
    constexpr std::string_view homeVariable = "$HOME";
    std::string configHome = environment("XDG_CONFIG_HOME");
    if (configHome.empty() || configHome.front() != '/') {
        if (home.empty()) {
            return std::nullopt;
        }
        configHome = joinPath(home, ".config");
    }
    std::ifstream file(pathFromUtf8(joinPath(configHome, "user-dirs.dirs")));
    std::optional<std::string> found;
    // Later lines overwrite `found`, so the last usable entry wins; an unusable one leaves the
    // earlier result standing.
    for (std::string line; std::getline(file, line);) {
        std::string_view value = line;
        // On a blank line the search gives npos, which min() clamps to the size, leaving an empty
        // view.
        value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
        if (!value.starts_with(key)) {
            continue;
        }
        value.remove_prefix(key.size());
        // If only blanks follow the key, npos + 1 wraps to 0 and the whole value is removed. The
        // "\r" covers files with CRLF line ends.
        value.remove_suffix(value.size() - std::min(value.find_last_not_of(" \t\r") + 1, value.size()));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        if (value.starts_with(homeVariable)) {
            const auto rest = value.substr(homeVariable.size());
            // The variable name must end here: "$HOME/Stuff" with home "/home/a" gives
            // "/home/a/Stuff", but "$HOMEX" is skipped.
            if (home.empty() || (!rest.empty() && rest.front() != '/')) {
                continue;
            }
            found = home + std::string(rest);
        } else if (value.starts_with('/')) {
            found = std::string(value);
        }
    }
    return found;
}
#endif

std::string lookUpDownloadDir()
{
    const auto home = homeDir();
#if defined(__linux__)
    // A configured folder that does not exist is passed over, and the lookup goes on to Downloads
    // in the home folder.
    if (const auto xdg = xdgDownloadDir(home); xdg && isDirectory(*xdg)) {
        return *xdg;
    }
#endif
    if (!home.empty()) {
        if (auto downloads = joinPath(home, downloadsFolderName); isDirectory(downloads)) {
            return downloads;
        }
    }
    return {};
}

// Anything at the path, a dangling link too, or a path we cannot even look at.
bool isOccupied(const std::string& path)
{
    std::error_code error;
    const auto status = fs::symlink_status(pathFromUtf8(path), error);
    // symlink_status does not follow links, so a dangling one exists here. A missing path may set
    // `error` too; only the file type separates it from a path that could not be examined.
    return fs::exists(status) || (error && status.type() != fs::file_type::not_found);
}

} // namespace

std::string findDownloadDir()
{
    auto folder = lookUpDownloadDir();
    debugLog(std::string(downloadDirLogPrefix) + folder);
    return folder;
}

std::string downloadDirToMake()
{
    const auto home = homeDir();
    return home.empty() ? std::string() : joinPath(home, downloadsFolderName);
}

std::string temporaryDir()
{
    std::error_code error;
    const auto folder = fs::temp_directory_path(error);
    if (error || folder.empty()) {
        throw std::runtime_error(std::string(noTemporaryDirMessage));
    }
    return pathToUtf8(folder);
}

std::optional<std::string> receivedPath(const std::string& downloadDir, const std::string& id)
{
    // The partial ending contains no separator, so testing the end of the whole id tests its last
    // component.
    if (downloadDir.empty() || leadsOutside(id) || id.ends_with(partialExtension)) {
        return std::nullopt;
    }
    return joinPath(downloadDir, id);
}

std::optional<std::string> partialPath(const std::string& downloadDir, const std::string& id)
{
    auto path = receivedPath(downloadDir, id);
    if (path) {
        *path += partialExtension;
    }
    return path;
}

std::string displayPath(const std::string& downloadDir, const std::string& id)
{
    // Does no check of the id, so the result is for showing; paths to open come from receivedPath
    // and partialPath.
    std::string shown = id;
#ifdef _WIN32
    std::replace(shown.begin(), shown.end(), '/', '\\');
#endif
    return downloadDir.empty() ? shown : joinPath(downloadDir, shown);
}

std::string alternativeName(const std::string& name, int n)
{
    const std::string extension(pathExtension(name));
    // For "a/b.txt" and 2, cutting ".txt" and adding "-2" and the extension gives "a/b-2.txt".
    return name.substr(0, name.size() - extension.size()) + "-" + std::to_string(n) + extension;
}

std::string freeAlternative(const std::string& finalPath)
{
    for (int n = 1; n < lastAlternative; ++n) {
        if (auto path = alternativeName(finalPath, n); !isOccupied(path)) {
            return path;
        }
    }
    // The loop looks at 1 to 99; the last candidate is returned without a look, so the result does
    // not prove that the name is free.
    return alternativeName(finalPath, lastAlternative);
}

} // namespace tessaport
