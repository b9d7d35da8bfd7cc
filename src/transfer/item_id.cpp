#include "transfer/item_id.hpp"

#include "transfer/storage_locations.hpp"
#include "transfer/utf8_text.hpp"

#include <algorithm>

namespace tessaport {
namespace {

// Characters that cannot appear in a file name on every system. The slash is not one of
// them: it separates the components of an id found in a folder.
constexpr std::string_view unportableCharacters = "\\:?*\"<>|";
constexpr char unportableReplacement = '_';
constexpr int lastSuffix = 100;

bool isSeparator(char c)
{
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

} // namespace

std::string_view pathExtension(std::string_view path)
{
    std::size_t componentStart = 0;
    for (std::size_t i = path.size(); i > 0; --i) {
        if (isSeparator(path[i - 1])) {
            componentStart = i;
            break;
        }
    }
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos || dot <= componentStart || path.substr(componentStart) == "..") {
        return {};
    }
    return path.substr(dot);
}

std::string makeItemId(std::string_view name, const std::function<bool(const std::string&)>& isTaken)
{
    std::string id = validUtf8(name);
#ifdef _WIN32
    std::replace(id.begin(), id.end(), '\\', '/');
#endif
    for (char& c : id) {
        if (unportableCharacters.find(c) != std::string_view::npos) {
            c = unportableReplacement;
        }
    }
    // A receiver refuses a name ending like its partial files.
    if (id.ends_with(partialExtension)) {
        id += unportableReplacement;
    }
    if (!isTaken(id)) {
        return id;
    }
    const std::string extension(pathExtension(id));
    const std::string base = id.substr(0, id.size() - extension.size());
    const auto candidate = [&](int n) { return base + "-" + std::to_string(n) + extension; };
    for (int n = 1; n < lastSuffix; ++n) {
        if (auto next = candidate(n); !isTaken(next)) {
            return next;
        }
    }
    return candidate(lastSuffix);
}

} // namespace tessaport
