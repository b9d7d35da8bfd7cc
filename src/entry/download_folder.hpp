#pragma once

#include <optional>
#include <string>

namespace tessaport {

// The folder the command line receives into, settled before any peer is
// contacted, so that a folder that cannot take the items fails the first use
// at once instead of after the sender has started.
struct DownloadFolderChoice {
    std::string folder; // empty when there is none to write to
    std::optional<std::string> note; // what was chosen or made, said once before receiving
    std::optional<std::string> error; // why nothing can be received
};

// `given` is the folder of -d; without one the platform's downloads folder,
// else the current folder. A given folder that does not exist is created.
DownloadFolderChoice chooseDownloadFolder(const std::optional<std::string>& given);

} // namespace tessaport
