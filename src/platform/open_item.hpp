#pragma once

#include <functional>
#include <string>

namespace tessaport {

// Opens a received file or folder with the system's default application. When
// it was not opened, `onFailure` (if given) gets the facility's message.
void openItem(const std::string& path, std::function<void(const std::string& message)> onFailure);

} // namespace tessaport
