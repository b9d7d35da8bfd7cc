#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tessaport {

// The window's files that hold the user's data for a while (the last clipboard
// text offered, first frames of videos): in a folder of this process under the
// user's runtime or cache folder, mode 0700, each file 0600 and never written
// through a link. The folder and everything in it go when the window closes.
// Safe to use from any thread.
class PrivateFiles {
public:
    // The folder is made in `base` at first use.
    explicit PrivateFiles(const std::filesystem::path& base);
    ~PrivateFiles();
    PrivateFiles(const PrivateFiles&) = delete;
    PrivateFiles& operator=(const PrivateFiles&) = delete;

    // Writes the file `name` whole, replacing an earlier one; its path, or
    // nullopt when it cannot be written privately.
    std::optional<std::filesystem::path> write(const std::string& name, std::string_view bytes);
    std::optional<std::string> read(const std::string& name);
    // Removes the folder with everything in it; nothing is written after.
    void close();
    // The folder, whether or not it exists yet.
    const std::filesystem::path& folder() const { return folder_; }

    // Those of the open window; nullptr when there is none. A job still
    // running when the window closes keeps the object, not the folder.
    static std::shared_ptr<PrivateFiles> current();
    static void install(std::shared_ptr<PrivateFiles> files);

private:
    bool makeFolder();

    std::mutex mutex_;
    std::filesystem::path folder_;
    bool made_ = false;
    bool closed_ = false;
};

// Where the window keeps them: the user's runtime folder ($XDG_RUNTIME_DIR),
// which goes at logout, else "tessaport" in the cache folder.
std::filesystem::path privateFilesBase();

} // namespace tessaport
