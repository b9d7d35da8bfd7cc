#include "entry/app_main.hpp"

#include "entry/command_line.hpp"

namespace tessaport {

int appMain(const std::vector<std::string>& arguments)
{
    // A desktop system with arguments runs the command line only; nothing of
    // the windowed face is prepared.
    if (!arguments.empty()) {
        return commandLineMain(arguments);
    }
    return commandLineMain({"--help"});
}

} // namespace tessaport
