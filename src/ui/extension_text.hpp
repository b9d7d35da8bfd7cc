#pragma once

#include <QString>

#include <string>

namespace tessaport {

// The badge text of an item: its name after the last "." (the whole name when
// it has none).
QString extensionText(const std::string& name);

} // namespace tessaport
