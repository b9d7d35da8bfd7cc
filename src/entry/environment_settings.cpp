/*
 * Gathers the start-up settings from environment variables into one struct. An unset variable and
 * an empty one both give an empty string, and the endpoint folder is only worked out as a path
 * here, not created.
 */
#include "entry/environment_settings.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace tessaport {
namespace {

constexpr const char* apiUrlVariable = "TESSAPORT_API_URL";
constexpr const char* caFileVariable = "TESSAPORT_CA_FILE";
constexpr const char* logVariable = "TESSAPORT_LOG";
constexpr const char* runtimeDirVariable = "XDG_RUNTIME_DIR";
constexpr const char* endpointFolderName = "tessaport";

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    // Returned as a string of its own, because a later setenv may invalidate the pointer from
    // getenv.
    return value != nullptr ? value : "";
}

std::filesystem::path endpointFolder()
{
    // A relative value is ignored, as the folder would then depend on the working directory;
    // "/run/user/1000" gives "/run/user/1000/tessaport".
    if (const std::string runtime = variable(runtimeDirVariable); !runtime.empty() && runtime.front() == '/') {
        return std::filesystem::path(runtime) / endpointFolderName;
    }
    // Shared with other users: EndpointFiles only uses it when it is ours and private.
    std::error_code error;
    auto temporary = std::filesystem::temp_directory_path(error);
    if (error) {
        temporary = "/tmp";
    }
    // The user id keeps users apart in the shared folder: id 1000 under /tmp gives
    // "/tmp/tessaport-1000".
    return temporary / (std::string(endpointFolderName) + "-" + std::to_string(::getuid()));
}

} // namespace

EnvironmentSettings settingsFromEnvironment()
{
    EnvironmentSettings settings;
    settings.rendezvous.apiUrl = variable(apiUrlVariable);
    settings.rendezvous.caFile = variable(caFileVariable);
    settings.rendezvous.endpointFolder = endpointFolder();
    settings.rendezvous.dnsSd = true;
    settings.debugLogTarget = variable(logVariable);
    // Avahi's compatibility library otherwise warns on every use that it is one.
    ::setenv("AVAHI_COMPAT_NOWARN", "1", 0);
    return settings;
}

} // namespace tessaport
