#pragma once

#include <optional>
#include <string>

namespace tessaport {

// The platform's downloads folder, "" when there is none. On Linux the XDG download
// folder (user-dirs.dirs), else ~/Downloads. Writes "Download Director: " + folder.
std::string findDownloadDir();

// The platform's temporary folder. Throws std::runtime_error("Unable to get temporary directory").
std::string temporaryDir();

// Where item `id` lands under the download folder, complete and while incomplete (id +
// ".tessaport"). nullopt when there is no download folder or the id would lead outside it:
// empty, absolute (a leading "/" or "\"), a drive name ("C:"), a ".." component, or a NUL.
std::optional<std::string> receivedPath(const std::string& downloadDir, const std::string& id);
std::optional<std::string> partialPath(const std::string& downloadDir, const std::string& id);

// The item's path as shown to the user (with "\" separators on Windows).
std::string displayPath(const std::string& downloadDir, const std::string& id);

// The first of base-1.ext ... base-100.ext of `finalPath` that does not exist; base-100.ext
// when all do.
std::string freeAlternative(const std::string& finalPath);

} // namespace tessaport
