/*
 * Keeps short-lived files in a folder named after the process id and removes that folder on close.
 * Writing, reading and closing hold the object's mutex and check that the folder is private before
 * touching its contents. A separate mutex guards the shared pointer through which the rest of the
 * program finds the installed object.
 */
#include "ui/private_files.hpp"

#include "common/debug_log.hpp"

#include <QStandardPaths>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tessaport {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view folderPrefix = "tessaport-window-";
constexpr std::string_view partSuffix = ".part";
constexpr const char* runtimeFolderVariable = "XDG_RUNTIME_DIR";
constexpr const char* cacheFolderName = "tessaport";

std::mutex installedMutex;
std::shared_ptr<PrivateFiles> installed;

// A real folder (no link) of this user that nobody else may enter.
bool isPrivateFolder(const fs::path& folder)
{
    struct stat status {};
    // lstat looks at a link itself, so a link to a folder fails the S_ISDIR test. The mask 0077
    // covers all group and other bits: mode 0700 passes, 0750 does not.
    return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::getuid() &&
        (status.st_mode & 0077) == 0;
}

bool writeAll(int fd, std::string_view bytes)
{
    // One write may take only part of the bytes, so the rest goes round again. An interrupted call
    // is repeated; any other error, or no progress, fails.
    while (!bytes.empty()) {
        const auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

PrivateFiles::PrivateFiles(const fs::path& base)
    : folder_(base / (std::string(folderPrefix) + std::to_string(::getpid())))
{
}

PrivateFiles::~PrivateFiles()
{
    close();
}

// Expects mutex_ to be held. The folder is made once, but its privacy is checked on each call, as
// it may have changed since.
bool PrivateFiles::makeFolder()
{
    if (closed_) {
        return false;
    }
    if (!made_) {
        std::error_code ignored;
        // A failure here makes the mkdir below fail too, so its error is not looked at.
        fs::create_directories(folder_.parent_path(), ignored);
        // A folder left by an earlier process of this id is ours only if it is private.
        if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
            debugLog("cannot make the window's private folder " + folder_.string());
            return false;
        }
        made_ = true;
    }
    return isPrivateFolder(folder_);
}

void PrivateFiles::close()
{
    std::lock_guard lock(mutex_);
    // Set even if no folder was made, so a job still holding the object cannot create one later. A
    // repeated close, as from the destructor, finds no folder left to remove.
    closed_ = true;
    if (made_ && isPrivateFolder(folder_)) {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
}

std::optional<fs::path> PrivateFiles::write(const std::string& name, std::string_view bytes)
{
    std::lock_guard lock(mutex_);
    if (!makeFolder()) {
        return std::nullopt;
    }
    const fs::path target = folder_ / name;
    // Lies in the same folder as the target, so the rename stays on one file system and swaps the
    // whole file in at once.
    const fs::path part = folder_ / (name + std::string(partSuffix));
    ::unlink(part.c_str());
    // O_EXCL fails if anything has the name by now, so the bytes only go into a newly made file.
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::nullopt;
    }
    const bool written = writeAll(fd, bytes);
    ::close(fd);
    // A rename replaces whatever has the name, a link too, and never follows it.
    if (!written || ::rename(part.c_str(), target.c_str()) != 0) {
        ::unlink(part.c_str());
        return std::nullopt;
    }
    return target;
}

std::optional<std::string> PrivateFiles::read(const std::string& name)
{
    std::lock_guard lock(mutex_);
    // Only a write sets made_, so a read before the first write gives nullopt even if the folder
    // is already there.
    if (!made_ || closed_ || !isPrivateFolder(folder_)) {
        return std::nullopt;
    }
    const int fd = ::open((folder_ / name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

std::shared_ptr<PrivateFiles> PrivateFiles::current()
{
    std::lock_guard lock(installedMutex);
    // The caller gets a share of its own, which keeps the object alive if another is installed
    // meanwhile.
    return installed;
}

void PrivateFiles::install(std::shared_ptr<PrivateFiles> files)
{
    std::lock_guard lock(installedMutex);
    installed = std::move(files);
}

std::filesystem::path privateFilesBase()
{
    // Only an absolute path is taken; an unset, empty or relative value leads to the cache folder.
    if (const QString runtime = qEnvironmentVariable(runtimeFolderVariable); runtime.startsWith('/')) {
        return runtime.toStdString();
    }
    return fs::path(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation).toStdString()) /
        cacheFolderName;
}

} // namespace tessaport
