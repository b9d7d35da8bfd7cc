#include "platform/media_type.hpp"

#include <QMimeDatabase>
#include <QString>

namespace tessaport {

std::optional<std::string> mediaTypeOf(const std::string& path)
{
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || dot + 1 == path.size()) {
        return std::nullopt;
    }
    const QString extension = QString::fromStdString(path.substr(dot + 1)).toLower();
    // Only the extension decides: the table is asked about a bare name with it.
    const QMimeType type = QMimeDatabase().mimeTypeForFile("item." + extension, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) {
        return std::nullopt;
    }
    return type.name().toStdString();
}

} // namespace tessaport
