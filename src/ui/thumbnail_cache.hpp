#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <string>

namespace tessaport {

// The pictures of files by path, each made once away from the UI thread
// (makeThumbnail): a list model asks for the picture of a row, and redraws the
// rows of a path once `answered` tells that its picture is there (or cannot be had).
class ThumbnailCache : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts making the picture of `path` unless it was asked for before;
    // true when it was not, so that `answered` follows.
    bool request(const std::string& path);
    // The file URL of the picture of `path`; empty while there is none.
    QString picture(const std::string& path) const;

signals:
    void answered(const std::string& path);

private:
    QHash<QString, QString> pictures_;
    // A file that has no picture stays asked: its video frame is not decoded again and again.
    QSet<QString> asked_;
};

} // namespace tessaport
