#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tessaport {

// The same machine's rendezvous endpoints, one small file per serving task in
// a private folder of the user, so that the user's other processes find them
// with no daemon. Files of processes that have ended are skipped and removed.
class EndpointFile {
public:
    // Writes the file (mode 0600) naming `url`; throws when the folder is not
    // the user's own private folder or the file cannot be written.
    EndpointFile(std::filesystem::path folder, const std::string& url);
    // Removes the file.
    ~EndpointFile();
    EndpointFile(const EndpointFile&) = delete;
    EndpointFile& operator=(const EndpointFile&) = delete;

private:
    std::filesystem::path path_;
};

// The URLs in the folder's endpoint files, except those of this process
// (the in-process registry knows its codes). Empty when the folder is unusable.
std::vector<std::string> endpointsOfOtherProcesses(const std::filesystem::path& folder);

} // namespace tessaport
