#include "fuzz/fuzz_entries.hpp"
#include "fuzz/fuzz_input.hpp"

#include "transfer/item_id.hpp"
#include "transfer/storage_locations.hpp"

#include <cstdlib>
#include <filesystem>
#include <set>

namespace tessaport::fuzz {
namespace {

constexpr std::string_view downloadDir = "/nonexistent/tessaport-downloads";

// A path given for an id must stay under the download folder, whatever the id holds.
void checkInside(const std::optional<std::string>& path)
{
    if (!path) return;
    const auto normal = std::filesystem::path(*path).lexically_normal().string();
    if (path->find('\0') != std::string::npos || !normal.starts_with(std::string(downloadDir) + "/")) {
        std::abort();
    }
}

} // namespace

// Each message is an announced id, and also a local name made into an id
// among the ones made before it.
int itemPath(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    std::set<std::string> taken;
    while (!input.empty()) {
        const std::string id = input.text();
        checkInside(receivedPath(std::string(downloadDir), id));
        checkInside(partialPath(std::string(downloadDir), id));
        (void)displayPath(std::string(downloadDir), id);
        (void)pathExtension(id);
        taken.insert(makeItemId(id, [&](const std::string& candidate) { return taken.contains(candidate); }));
    }
    return 0;
}

} // namespace tessaport::fuzz
