// What the front ends take from the environment, once, for everything below them.

#include "scoped_environment.hpp"

#include "entry/environment_settings.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace tessaport::test {
namespace {

// Checks settingsFromEnvironment() against a table in which each row gives four environment
// variables and the settings they must produce. Each pass puts the row's values in place, calls
// the function once and compares the result, then the earlier environment returns before the next
// row. In a row, nullopt removes a variable while "" sets it to an empty value, and the table
// expects the same defaults from both.
struct EnvironmentCase {
    std::string name;
    std::optional<std::string> apiUrl;
    std::optional<std::string> caFile;
    std::optional<std::string> log;
    std::optional<std::string> runtimeDir;
    EnvironmentSettings expected;
};

TEST(EnvironmentSettings, EachVariableLandsInTheSettingsHandedDown)
{
    // Ends in the numeric user id, so user 1000 with a temporary folder of /tmp gets
    // "/tmp/tessaport-1000".
    const std::filesystem::path privateFolder =
        std::filesystem::temp_directory_path() / ("tessaport-" + std::to_string(::getuid()));
    const std::vector<EnvironmentCase> cases = {
        {"nothing set",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {.rendezvous = {.endpointFolder = privateFolder, .dnsSd = true}}},
        {"a server over TLS with its own authority, logging to stderr",
         "https://rv.example.org/",
         "/etc/rv-ca.pem",
         "stderr",
         "/run/user/1000",
         {.rendezvous = {.apiUrl = "https://rv.example.org/",
                         .endpointFolder = "/run/user/1000/tessaport",
                         .dnsSd = true,
                         .caFile = "/etc/rv-ca.pem"},
          .debugLogTarget = "stderr"}},
        // A relative runtime folder is not trusted to be the user's own.
        {"empty values and a relative runtime folder",
         "",
         "",
         "",
         "run",
         {.rendezvous = {.endpointFolder = privateFolder, .dnsSd = true}}},
    };
    for (const EnvironmentCase& c : cases) {
        // These need names: an unnamed temporary would restore its variable at the end of its own
        // statement, before settingsFromEnvironment() reads it.
        ScopedEnvironment apiUrl("TESSAPORT_API_URL", c.apiUrl);
        ScopedEnvironment caFile("TESSAPORT_CA_FILE", c.caFile);
        ScopedEnvironment log("TESSAPORT_LOG", c.log);
        ScopedEnvironment runtimeDir("XDG_RUNTIME_DIR", c.runtimeDir);

        const EnvironmentSettings settings = settingsFromEnvironment();

        // EXPECT rather than ASSERT, so one wrong field still lets the other fields and rows be
        // checked.
        EXPECT_EQ(settings.rendezvous.apiUrl, c.expected.rendezvous.apiUrl) << c.name;
        EXPECT_EQ(settings.rendezvous.caFile, c.expected.rendezvous.caFile) << c.name;
        EXPECT_EQ(settings.rendezvous.endpointFolder, c.expected.rendezvous.endpointFolder) << c.name;
        EXPECT_EQ(settings.rendezvous.dnsSd, c.expected.rendezvous.dnsSd) << c.name;
        EXPECT_EQ(settings.debugLogTarget, c.expected.debugLogTarget) << c.name;
    }
}

} // namespace
} // namespace tessaport::test
