#include "entry/window_loader.hpp"

#include "ui/window_library.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>

namespace tessaport {

namespace {

int cannotOpenWindow(const char* why)
{
    std::fprintf(stderr, "tessaport: the window cannot be opened: %s\n", why ? why : "unknown error");
    return 1;
}

} // namespace

int runWindowFromLibrary(const RendezvousSettings& rendezvous, const std::vector<std::string>& paths)
{
    // Next to App, wherever App was installed or built.
    Dl_info self{};
    if (dladdr(reinterpret_cast<const void*>(&runWindowFromLibrary), &self) == 0 || !self.dli_fname) {
        return cannotOpenWindow("the program's own library was not found");
    }
    const auto library = std::filesystem::path(self.dli_fname).parent_path() / TESSAPORT_WINDOW_LIBRARY;
    // Never closed: Qt's threads and handlers live until the process ends.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        return cannotOpenWindow(dlerror());
    }
    auto entry = reinterpret_cast<WindowEntry>(dlsym(handle, windowEntryName));
    if (!entry) {
        return cannotOpenWindow(dlerror());
    }
    return entry(rendezvous, paths);
}

} // namespace tessaport
