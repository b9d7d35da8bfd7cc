/*
 * Cuts a name after its last dot: "a.tar.gz" gives "gz", "notes." an empty text.
 */
#include "ui/extension_text.hpp"

namespace tessaport {

QString extensionText(const std::string& name)
{
    const auto dot = name.rfind('.');
    return QString::fromStdString(dot == std::string::npos ? name : name.substr(dot + 1));
}

} // namespace tessaport
