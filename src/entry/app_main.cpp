#include "entry/app_main.hpp"

#include "common/debug_log.hpp"
#include "entry/command_line.hpp"
#include "entry/environment_settings.hpp"

#include <string_view>
#ifdef TESSAPORT_WITH_GUI
#include "entry/window_loader.hpp"
#endif

namespace tessaport {

#ifdef TESSAPORT_WITH_GUI
namespace {
constexpr std::string_view windowOption = "--window";
}
#endif

int appMain(const std::vector<std::string>& arguments)
{
    // The environment is read here, once, for either face.
    const EnvironmentSettings settings = settingsFromEnvironment();
    openDebugLog(settings.debugLogTarget);
#ifdef TESSAPORT_WITH_GUI
    // The desktop entry's form: the window, with the given files to send.
    // Without it, arguments always mean the command line.
    if (!arguments.empty() && arguments.front() == windowOption) {
        return runWindowFromLibrary(settings.rendezvous,
                                    std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    }
#endif
    // A desktop system with arguments runs the command line only; nothing of
    // the windowed face is prepared.
    if (!arguments.empty()) {
        return commandLineMain(arguments, settings.rendezvous);
    }
#ifdef TESSAPORT_WITH_GUI
    return runWindowFromLibrary(settings.rendezvous, {});
#else
    return commandLineMain({"--help"}, settings.rendezvous);
#endif
}

} // namespace tessaport
