/*
 * Works inside one folder through a descriptor held open, so that names keep resolving in that
 * folder even when its path is renamed or replaced. OpenFolder::open resolves the path once, and
 * child goes down one level at a time, giving a new OpenFolder for each. A new file is made with
 * create and brought to its final name by one of the two move methods. FileDescriptor owns what
 * these calls open, and failed system calls leave through throwError.
 */
#include "transfer/open_folder.hpp"

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace tessaport {
namespace {

constexpr const char* notAFolderMessage = "A folder of the received item is a link or not a folder";

[[noreturn]] void throwError(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

// EEXIST when something is at `to`. Other errors as the system gives them.
int moveExclusively(int folder, const char* from, const char* to)
{
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // EINVAL is how a file system without this flag answers, ENOSYS how a kernel without the call
    // does; only these go on to the next way. EEXIST and the rest are final.
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
#endif
    // Without a moving call that refuses to replace (on some file systems), a second name
    // made as a hard link refuses to replace just the same; the first is then removed.
    if (::linkat(folder, from, folder, to, 0) == 0) {
        ::unlinkat(folder, from, 0);
        return 0;
    }
    // These two say that hard links cannot be made here. EEXIST from linkat is returned at once,
    // since it is the answer the caller needs.
    if (errno != EPERM && errno != EOPNOTSUPP) {
        return errno;
    }
    // A file system without hard links either: looked at, then moved.
    struct stat info {};
    // Not following links makes a dangling link count as something there.
    if (::fstatat(folder, to, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    return ::renameat(folder, from, folder, to) == 0 ? 0 : errno;
}

} // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    // Moving an object onto itself must not reset it, or its descriptor would be closed and lost.
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void FileDescriptor::reset()
{
    if (fd_ >= 0) {
        ::close(std::exchange(fd_, -1));
    }
}

void FileDescriptor::closeChecked(const char* what)
{
    if (fd_ < 0) {
        return;
    }
    // fd_ is emptied before the result is known, so the destructor does not close the same number
    // again after a throw; by then it could belong to another file.
    if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) {
        throwError(errno, what);
    }
}

std::optional<OpenFolder> OpenFolder::open(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throwError(errno, "Cannot open the download folder");
    }
    return OpenFolder(FileDescriptor(fd));
}

OpenFolder::OpenFolder(FileDescriptor fd) : fd_(std::make_shared<const FileDescriptor>(std::move(fd)))
{
}

bool OpenFolder::stillThere() const
{
    struct stat info {};
    // An open descriptor outlives the folder's removal, so fstat still succeeds then; a link count
    // of 0 tells the difference.
    return ::fstat(fd_->get(), &info) == 0 && info.st_nlink > 0;
}

std::optional<OpenFolder> OpenFolder::child(const std::string& name, bool create) const
{
    // The first round opens the folder or makes it, the second opens what was made. If it is
    // missing in both, it was removed in between, and the call ends in the throw after the loop.
    for (int tries = 0; tries < 2; ++tries) {
        const int fd = ::openat(fd_->get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            return OpenFolder(FileDescriptor(fd));
        }
        if (errno == ELOOP || errno == ENOTDIR) {
            throw std::runtime_error(notAFolderMessage);
        }
        if (errno != ENOENT) {
            throwError(errno, "Cannot open a folder of the received item");
        }
        if (!create) {
            return std::nullopt;
        }
        // Made by someone else meanwhile: opened in the second round.
        if (::mkdirat(fd_->get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
            throwError(errno, "Cannot make a folder of the received item");
        }
    }
    throw std::runtime_error(notAFolderMessage);
}

std::optional<struct stat> OpenFolder::look(const std::string& name) const
{
    struct stat info {};
    if (::fstatat(fd_->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throwError(errno, "Cannot look at a name in the download folder");
    }
    return info;
}

FileDescriptor OpenFolder::openRegular(const std::string& name, int flags) const
{
    // Looked at first, so that nothing but a regular file is ever opened (opening a FIFO
    // waits, opening a device may act); non-blocking in case it was swapped meanwhile.
    const auto before = look(name);
    if (!before || !S_ISREG(before->st_mode)) {
        return {};
    }
    FileDescriptor fd(::openat(fd_->get(), name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        // The name changed after the look: it is gone, a link, a folder, or a FIFO without a
        // reader when opened for writing.
        if (errno == ENOENT || errno == ELOOP || errno == EISDIR || errno == ENXIO) {
            return {};
        }
        throwError(errno, "Cannot open a file in the download folder");
    }
    struct stat opened {};
    // The same inode on the same device shows that the opened file is the one looked at, not
    // another regular file put there in between.
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != before->st_ino ||
        opened.st_dev != before->st_dev) {
        return {};
    }
    return fd;
}

FileDescriptor OpenFolder::create(const std::string& name) const
{
    FileDescriptor fd(::openat(fd_->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
        throwError(errno, "Cannot make the partial file of a received item");
    }
    return fd;
}

bool OpenFolder::moveWithoutReplacing(const std::string& from, const std::string& to) const
{
    const int error = moveExclusively(fd_->get(), from.c_str(), to.c_str());
    if (error == EEXIST) {
        return false;
    }
    if (error != 0) {
        throwError(error, "Cannot move a received item to its name");
    }
    return true;
}

void OpenFolder::moveReplacing(const std::string& from, const std::string& to) const
{
    if (::renameat(fd_->get(), from.c_str(), fd_->get(), to.c_str()) != 0) {
        throwError(errno, "Cannot move a received item to its name");
    }
}

void OpenFolder::remove(const std::string& name) const
{
    // Without AT_REMOVEDIR a folder at the name is not removed but reported as an error.
    if (::unlinkat(fd_->get(), name.c_str(), 0) != 0 && errno != ENOENT) {
        throwError(errno, "Cannot remove a file in the download folder");
    }
}

} // namespace tessaport
