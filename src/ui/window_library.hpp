#pragma once

#include <string>
#include <vector>

namespace tessaport {
struct RendezvousSettings;
}

// The window as a library of its own, so that the command line never loads Qt
// and the media libraries: App opens it only for the windowed face.
extern "C" int tessaport_run_window(const tessaport::RendezvousSettings& rendezvous,
                                    const std::vector<std::string>& paths);

namespace tessaport {
inline constexpr const char* windowEntryName = "tessaport_run_window";
using WindowEntry = decltype(&tessaport_run_window);
} // namespace tessaport
