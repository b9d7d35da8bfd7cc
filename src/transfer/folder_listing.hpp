#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessaport {

struct ListedFile {
    std::string path;
    // From the folder's own last component on, joined with the system's separator
    // ("Photos/2020/a.jpg" for a file under the folder /home/u/Photos).
    std::string relativeName;
    std::int64_t size = 0;
    // How much of `path` is the listed folder's own, up to its separator.
    std::size_t folderLength = 0;
};

// The regular files under `folder`, recursively and following symbolic links, sorted by
// path compared as UTF-16 code units. A folder reached again through a link inside itself
// is not entered a second time. Throws std::filesystem::filesystem_error when the folder,
// or a folder under it, cannot be listed.
std::vector<ListedFile> listFolder(const std::string& folder);
// The same files one by one, held meanwhile in a few tens of bytes each.
void listFolder(const std::string& folder, const std::function<void(ListedFile)>& take);

} // namespace tessaport
