#pragma once

#include <filesystem>
#include <string>

#include <sys/mount.h>

namespace tessaport::test {

// A small tmpfs of its own (full at `size`, or read-only), to give file
// writes the errors of a real file system. Mounting needs root; without it
// mounted() is false and the test is skipped.
class MountedFolder {
public:
    MountedFolder(std::filesystem::path at, const std::string& size, bool readOnly = false) : path_(std::move(at))
    {
        std::filesystem::create_directories(path_);
        const std::string options = "size=" + size + ",mode=0755";
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) == 0;
    }
    ~MountedFolder()
    {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    MountedFolder(const MountedFolder&) = delete;
    MountedFolder& operator=(const MountedFolder&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
};

} // namespace tessaport::test
