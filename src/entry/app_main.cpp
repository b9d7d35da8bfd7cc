#include "entry/app_main.hpp"

#include "entry/command_line.hpp"
#ifdef TESSAPORT_WITH_GUI
#include "ui/windowed_face.hpp"
#endif

#include <spdlog/spdlog.h>

namespace tessaport {

int appMain(const std::vector<std::string>& arguments)
{
    // A sender's own rendezvous logs as the server does, for no reader here.
    spdlog::set_level(spdlog::level::off);
    // A desktop system with arguments runs the command line only; nothing of
    // the windowed face is prepared.
    if (!arguments.empty()) {
        return commandLineMain(arguments);
    }
#ifdef TESSAPORT_WITH_GUI
    return runWindowedFace();
#else
    return commandLineMain({"--help"});
#endif
}

} // namespace tessaport
