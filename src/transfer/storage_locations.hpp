#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaport {

// The platform's downloads folder, "" when there is none. On Linux the XDG download
// folder (user-dirs.dirs), else ~/Downloads. Writes "Download Director: " + folder.
std::string findDownloadDir();
// Where a downloads folder is made when the system has none: Downloads in the home
// folder; "" without a home folder.
std::string downloadDirToMake();

// The platform's temporary folder. Throws std::runtime_error("Unable to get temporary directory").
std::string temporaryDir();

// Where item `id` lands under the download folder, complete and while incomplete (id +
// ".tessaport"). nullopt when there is no download folder or the id is refused: one that
// would lead outside the folder (empty, absolute: a leading "/" or "\", a drive name "C:",
// a ".." component, a NUL), or one whose last component ends in ".tessaport" and so could
// pose as, or continue, the partial file of another item.
std::optional<std::string> receivedPath(const std::string& downloadDir, const std::string& id);
std::optional<std::string> partialPath(const std::string& downloadDir, const std::string& id);

// The item's path as shown to the user (with "\" separators on Windows).
std::string displayPath(const std::string& downloadDir, const std::string& id);

// The ending of a partial file's name: the item's name + this.
inline constexpr std::string_view partialExtension = ".tessaport";

// A received item never replaces what is at its name; it takes the first free of
// base-1.ext ... base-100.ext instead.
inline constexpr int lastAlternative = 100;

// base-N.ext of `name` (a name or a path: the extension is that of its last component).
std::string alternativeName(const std::string& name, int n);

// The first of base-1.ext ... base-100.ext of `finalPath` that does not exist; base-100.ext
// when all do.
std::string freeAlternative(const std::string& finalPath);

} // namespace tessaport
