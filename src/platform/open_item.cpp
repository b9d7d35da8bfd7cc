/*
 * Passes the path to the current platform and narrows its answer to a failure callback: success is
 * silent, other result kinds deliver their message.
 */
#include "platform/open_item.hpp"

#include "platform/platform.hpp"

namespace tessaport {

void openItem(const std::string& path, std::function<void(const std::string& message)> onFailure)
{
    currentPlatform().openFile(path, [onFailure = std::move(onFailure)](const OpenResult& result) {
        if (result.kind != OpenResultKind::done && onFailure) {
            onFailure(result.message);
        }
    });
}

} // namespace tessaport
