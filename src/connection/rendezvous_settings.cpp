#include "connection/rendezvous_settings.hpp"

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace tessaport {
namespace {

constexpr const char* apiUrlVariable = "TESSAPORT_API_URL";
constexpr const char* runtimeDirVariable = "XDG_RUNTIME_DIR";
constexpr const char* endpointFolderName = "tessaport";

std::filesystem::path endpointFolder()
{
    if (const char* runtime = std::getenv(runtimeDirVariable); runtime != nullptr && *runtime == '/') {
        return std::filesystem::path(runtime) / endpointFolderName;
    }
    // Shared with other users: EndpointFiles only uses it when it is ours and private.
    std::error_code error;
    auto temporary = std::filesystem::temp_directory_path(error);
    if (error) {
        temporary = "/tmp";
    }
    return temporary / (std::string(endpointFolderName) + "-" + std::to_string(::getuid()));
}

} // namespace

RendezvousSettings rendezvousSettingsFromEnvironment()
{
    RendezvousSettings settings;
    if (const char* apiUrl = std::getenv(apiUrlVariable); apiUrl != nullptr) {
        settings.apiUrl = apiUrl;
    }
    settings.endpointFolder = endpointFolder();
    settings.dnsSd = true;
    // Avahi's compatibility library otherwise warns on every use that it is one.
    ::setenv("AVAHI_COMPAT_NOWARN", "1", 0);
    return settings;
}

} // namespace tessaport
