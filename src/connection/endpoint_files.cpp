/*
 * Lets processes of one user find each other through files in a private folder. The constructor
 * writes one file holding a URL and the destructor unlinks it, so the announcement lasts as long
 * as the object. The reader takes the process id from each file name, passes over its own process
 * and ended ones, and gives the rest to readEndpoint(). Both sides check the folder with
 * isPrivateFolder() first; the reader does not create it.
 */
#include "connection/endpoint_files.hpp"

#include "common/debug_log.hpp"
#include "connection/web_url.hpp"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaport {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view fileSuffix = ".endpoint";
constexpr std::size_t maxFileBytes = 256;

// Creates the folder when missing; true when it is a real folder (no link)
// owned by this user that nobody else may enter.
bool isPrivateFolder(const fs::path& folder, bool create)
{
    if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    // lstat() does not follow a link, so a link to a fitting folder is refused too. Mode 0700
    // passes the mask 0077, while 0750 leaves 0050 and fails.
    struct stat status {};
    return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::getuid() &&
        (status.st_mode & 0077) == 0;
}

std::string randomSuffix()
{
    std::random_device random;
    std::ostringstream text;
    text << std::hex << random() << random();
    return text.str();
}

// The process id at the start of a file name "<pid>-<random>.endpoint".
std::optional<pid_t> processOf(const std::string& name)
{
    if (!name.ends_with(fileSuffix)) {
        return std::nullopt;
    }
    pid_t pid = 0;
    // For "4711-9f.endpoint" parsing stops at the "-" and gives 4711. The suffix checked above
    // guarantees that `end` points at a character. Zero and negative numbers are refused because
    // kill() would take them for process groups.
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || *end != '-' || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

// The file's URL when it is a regular file of this user naming a loopback endpoint.
std::optional<std::string> readEndpoint(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat status {};
    std::string text(maxFileBytes, '\0');
    ssize_t length = -1;
    // Checked on the open descriptor, so the file tested is the one read, even if the name is
    // replaced meanwhile.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::getuid()) {
        length = ::read(fd, text.data(), text.size());
    }
    ::close(fd);
    if (length <= 0) {
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(length));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    const auto url = parseWebUrl(text);
    // The host is compared as text, so "localhost" is refused.
    if (!url || url->secure || (url->host != "127.0.0.1" && url->host != "::1")) {
        return std::nullopt;
    }
    return text;
}

} // namespace

EndpointFile::EndpointFile(fs::path folder, const std::string& url)
{
    if (!isPrivateFolder(folder, true)) {
        throw std::runtime_error("not a private folder: " + folder.string());
    }
    path_ = folder / (std::to_string(::getpid()) + "-" + randomSuffix() + std::string(fileSuffix));
    // O_EXCL makes an existing name an error instead of overwriting that file.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("cannot create " + path_.string());
    }
    const std::string line = url + "\n";
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    // No destructor runs for an object whose constructor throws, so the file is unlinked here.
    if (!written) {
        ::unlink(path_.c_str());
        throw std::runtime_error("cannot write " + path_.string());
    }
}

EndpointFile::~EndpointFile()
{
    ::unlink(path_.c_str());
}

std::vector<std::string> endpointsOfOtherProcesses(const fs::path& folder)
{
    std::vector<std::string> urls;
    if (folder.empty() || !isPrivateFolder(folder, false)) {
        return urls;
    }
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        const auto pid = processOf(name);
        if (!pid || *pid == ::getpid()) {
            continue;
        }
        // Signal 0 delivers nothing and just tests for the process. Another errno, such as EPERM,
        // means that it exists, so its file stays.
        if (::kill(*pid, 0) != 0 && errno == ESRCH) {
            // Left behind by a process that did not end cleanly.
            debugLog("stale endpoint file removed: " + name);
            fs::remove(entry.path(), error);
            continue;
        }
        if (auto url = readEndpoint(entry.path())) {
            urls.push_back(std::move(*url));
        }
    }
    return urls;
}

} // namespace tessaport
