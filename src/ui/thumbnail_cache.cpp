/*
 * Remembers which paths were asked for and the picture URLs that came back, while the making
 * itself runs on Qt's thread pool.
 */
#include "ui/thumbnail_cache.hpp"

#include "ui/thumbnail.hpp"

#include <QFuture>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>

namespace tessaport {

bool ThumbnailCache::request(const std::string& path)
{
    const QString key = QString::fromStdString(path);
    if (key.isEmpty() || asked_.contains(key)) {
        return false;
    }
    asked_.insert(key);
    // Passing this object as context brings the continuation back to its thread, so the worker
    // never touches the hash or the set.
    QtConcurrent::run(makeThumbnail, path).then(this, [this, key, path](std::optional<std::string> file) {
        if (file) pictures_.insert(key, QUrl::fromLocalFile(QString::fromStdString(*file)).toString());
        emit answered(path);
    });
    return true;
}

QString ThumbnailCache::picture(const std::string& path) const
{
    return pictures_.value(QString::fromStdString(path));
}

} // namespace tessaport
