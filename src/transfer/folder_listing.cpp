#include "transfer/folder_listing.hpp"

#include "transfer/path_text.hpp"
#include "transfer/utf8_text.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <numeric>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

namespace tessaport {
namespace {

namespace fs = std::filesystem;

// The next character of `text` from `position` on as the UTF-16 code units that sort it:
// the first unit in the high half, the second (of a pair) in the low. A byte that is not part
// of valid UTF-8 becomes the lone low surrogate 0xDC00 + byte, so every name on a Linux disk
// still gets a defined place. A first unit never equals another kind's, so comparing these
// one by one orders texts as their UTF-16 code units do.
std::uint32_t nextUtf16Key(std::string_view text, std::size_t& position)
{
    const auto character = utf8CharacterAt(text, position);
    if (!character) {
        return (0xDC00u + static_cast<unsigned char>(text[position++])) << 16;
    }
    position += character->length;
    const char32_t codePoint = character->codePoint;
    if (codePoint < 0x10000) {
        return static_cast<std::uint32_t>(codePoint) << 16;
    }
    const char32_t above = codePoint - 0x10000;
    return ((0xD800u + (above >> 10)) << 16) | (0xDC00u + (above & 0x3FF));
}

// Whether `a` sorts before `b` as UTF-16 code units, then as bytes.
bool utf16Less(std::string_view a, std::string_view b)
{
    // Equal bytes are equal units: decode from the start of the character where they part.
    // A byte that is no continuation byte starts a character whatever came before it.
    const auto startsCharacter = [](std::string_view text, std::size_t position) {
        return position == text.size() || (static_cast<unsigned char>(text[position]) & 0xC0) != 0x80;
    };
    std::size_t i = static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
    while (i > 0 && !(startsCharacter(a, i) && startsCharacter(b, i))) {
        --i;
    }
    std::size_t j = i;
    while (i < a.size() && j < b.size()) {
        const std::uint32_t left = nextUtf16Key(a, i);
        const std::uint32_t right = nextUtf16Key(b, j);
        if (left != right) {
            return left < right;
        }
    }
    if (i < a.size() || j < b.size()) {
        return j < b.size();
    }
    return a < b;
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

// The files found, flat: a folder of a million files is listed in a few tens of megabytes.
class FolderWalk {
public:
    std::string names; // each file's path below the walked folder, back to back
    std::vector<std::size_t> nameEnds;
    std::vector<std::int64_t> sizes;

    std::string_view nameAt(std::size_t file) const
    {
        const std::size_t from = file == 0 ? 0 : nameEnds[file - 1];
        return std::string_view(names).substr(from, nameEnds[file] - from);
    }

    void walk(const fs::path& folder, const std::string& below)
    {
        enclosing_.push_back(folder);
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::error_code error;
            const auto status = entry.status(error); // through links
            if (error) {
                continue; // a dangling or looping link names no file
            }
            const std::string name = below + pathToUtf8(entry.path().filename());
            if (fs::is_regular_file(status)) {
                sizes.push_back(static_cast<std::int64_t>(fs::file_size(entry.path())));
                names += name;
                nameEnds.push_back(names.size());
            } else if (fs::is_directory(status) && !isEnclosing(entry.path())) {
                walk(entry.path(), name + "/");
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

void listFolder(const std::string& folder, const std::function<void(ListedFile)>& take)
{
    const auto root = pathFromUtf8(folder);
    FolderWalk walk;
    walk.walk(root, "");
    std::vector<std::uint32_t> order(walk.sizes.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(),
              [&walk](std::uint32_t a, std::uint32_t b) { return utf16Less(walk.nameAt(a), walk.nameAt(b)); });
    const std::string rootPath = pathToUtf8(root);
    const std::string pathStart = rootPath.ends_with('/') ? rootPath : rootPath + "/";
    const std::string name = pathToUtf8(folderName(root));
    const std::string nameStart = name.empty() ? name : name + "/";
    for (const std::uint32_t file : order) {
        const std::string_view below = walk.nameAt(file);
        take(ListedFile{pathStart + std::string(below), nameStart + std::string(below), walk.sizes[file],
                        pathStart.size()});
    }
}

std::vector<ListedFile> listFolder(const std::string& folder)
{
    std::vector<ListedFile> files;
    listFolder(folder, [&files](ListedFile file) { files.push_back(std::move(file)); });
    return files;
}

} // namespace tessaport
