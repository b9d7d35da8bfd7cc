#include "ui/window_library.hpp"

#include "ui/windowed_face.hpp"

// The one name App looks up after loading this library.
extern "C" int tessaport_run_window(const tessaport::RendezvousSettings& rendezvous,
                                    const std::vector<std::string>& paths)
{
    return tessaport::runWindowedFace(rendezvous, paths);
}
