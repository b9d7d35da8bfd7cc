#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <sys/stat.h>

namespace tessaport {

// An owned file descriptor, closed with the object.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) : fd_(descriptor) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset();
    // Closes it and throws std::system_error when the close reports an error: some file
    // systems report a failed write only there.
    void closeChecked(const char* what);

private:
    int fd_ = -1;
};

// A folder held open, in which names are looked at, opened, made and moved relative to it:
// nothing done at a name follows a link there, and nothing made or moved replaces what is
// there. Copies share the descriptor. Failing system calls throw std::system_error with
// their error.
class OpenFolder {
public:
    // Follows links on the way to `path`: the user chose the folder. nullopt when there is none.
    static std::optional<OpenFolder> open(const std::string& path);

    // The folder `name` in this one, made when missing and `create`; nullopt when missing and
    // not made. Throws std::runtime_error when a link or anything but a folder is there.
    std::optional<OpenFolder> child(const std::string& name, bool create) const;
    // Whether the folder is still linked somewhere (it may have moved): not removed.
    bool stillThere() const;
    // What is at `name` (a link itself, not where it leads); nullopt when nothing is.
    std::optional<struct stat> look(const std::string& name) const;
    // The regular file at `name` opened with `flags` (O_RDONLY, O_WRONLY or O_RDWR); an empty
    // descriptor when anything else is there (a link, a folder, a FIFO, a device) or nothing.
    FileDescriptor openRegular(const std::string& name, int flags) const;
    // A new empty file at `name`; throws std::system_error (EEXIST) when anything is there.
    FileDescriptor create(const std::string& name) const;
    // Moves `from` to `to` when nothing is at `to`; false (and nothing moved) when something is.
    bool moveWithoutReplacing(const std::string& from, const std::string& to) const;
    // Moves `from` to `to`, replacing a file or link there (never what a link leads to).
    void moveReplacing(const std::string& from, const std::string& to) const;
    // Removes the file or link at `name`; nothing there is no failure.
    void remove(const std::string& name) const;

private:
    explicit OpenFolder(FileDescriptor fd);

    std::shared_ptr<const FileDescriptor> fd_;
};

} // namespace tessaport
