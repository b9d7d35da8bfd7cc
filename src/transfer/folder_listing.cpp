#include "transfer/folder_listing.hpp"

#include "transfer/path_text.hpp"
#include "transfer/utf8_text.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

namespace tessaport {
namespace {

namespace fs = std::filesystem;

// The path as UTF-16 code units, the order in which the listing is sorted. A byte that is
// not part of valid UTF-8 becomes the lone low surrogate 0xDC00 + byte, so every name on a
// Linux disk still gets a defined place.
std::u16string utf16Key(std::string_view text)
{
    std::u16string key;
    key.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto character = utf8CharacterAt(text, i);
        if (!character) {
            key.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(text[i])));
            ++i;
            continue;
        }
        char32_t codePoint = character->codePoint;
        if (codePoint >= 0x10000) {
            codePoint -= 0x10000;
            key.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
            key.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
        } else {
            key.push_back(static_cast<char16_t>(codePoint));
        }
        i += character->length;
    }
    return key;
}

// The folder's own name, also for "." or a trailing separator.
fs::path folderName(const fs::path& folder)
{
    std::error_code error;
    fs::path full = fs::absolute(folder, error);
    if (error) {
        full = folder;
    }
    full = full.lexically_normal();
    if (!full.has_filename()) {
        full = full.parent_path();
    }
    return full.filename();
}

struct FoundFile {
    std::u16string key;
    ListedFile file;
};

class FolderWalk {
public:
    std::vector<FoundFile> found;

    void walk(const fs::path& folder, const fs::path& relative)
    {
        enclosing_.push_back(folder);
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::error_code error;
            const auto status = entry.status(error); // through links
            if (error) {
                continue; // a dangling or looping link names no file
            }
            const auto relativeName = relative / entry.path().filename();
            if (fs::is_regular_file(status)) {
                auto path = pathToUtf8(entry.path());
                auto key = utf16Key(path);
                const auto size = static_cast<std::int64_t>(fs::file_size(entry.path()));
                found.push_back({std::move(key), {std::move(path), pathToUtf8(relativeName), size}});
            } else if (fs::is_directory(status) && !isEnclosing(entry.path())) {
                walk(entry.path(), relativeName);
            }
        }
        enclosing_.pop_back();
    }

private:
    // A link back to a folder we are inside of would be followed forever.
    bool isEnclosing(const fs::path& folder) const
    {
        return std::any_of(enclosing_.begin(), enclosing_.end(), [&](const fs::path& outer) {
            std::error_code error;
            return fs::equivalent(folder, outer, error);
        });
    }

    std::vector<fs::path> enclosing_;
};

} // namespace

std::vector<ListedFile> listFolder(const std::string& folder)
{
    const auto root = pathFromUtf8(folder);
    FolderWalk walk;
    walk.walk(root, folderName(root));
    std::sort(walk.found.begin(), walk.found.end(), [](const FoundFile& a, const FoundFile& b) {
        return std::tie(a.key, a.file.path) < std::tie(b.key, b.file.path);
    });
    std::vector<ListedFile> files;
    files.reserve(walk.found.size());
    for (auto& found : walk.found) {
        files.push_back(std::move(found.file));
    }
    return files;
}

} // namespace tessaport
