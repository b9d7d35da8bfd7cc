/*
 * Picks the picture that stands for a file by its extension: image files stand for themselves,
 * while a video has a frame decoded, scaled and stored as a small JPEG. The JPEG is encoded in
 * memory first and then handed whole to the private files. Every failure on the way ends as
 * nullopt, so a caller has one case to handle.
 */
#include "ui/thumbnail.hpp"

#include "common/debug_log.hpp"
#include "ui/private_files.hpp"
#include "ui/video_frame.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <algorithm>
#include <functional>

namespace tessaport {

namespace {

constexpr int videoThumbnailMaxWidth = 128;
constexpr int videoThumbnailQuality = 25;
const std::string thumbnailPrefix = "thumbnail-";
const std::string thumbnailExtension = ".jpg";

std::string lowerExtension(const std::string& path)
{
    const auto dot = path.rfind('.');
    std::string extension = dot == std::string::npos ? path : path.substr(dot + 1);
    // The unsigned char parameter matters: std::tolower is undefined for the negative values that
    // plain char may give. "Clip.MP4" ends as "mp4".
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

std::optional<std::string> videoThumbnail(const std::string& path)
{
    const auto frame = firstVideoFrame(path, videoThumbnailMaxWidth);
    if (!frame) {
        return std::nullopt;
    }
    // QImage does not copy these pixels, so the frame must outlive it. The row length is given
    // because QImage otherwise expects rows padded to four bytes: 126 pixels take 378 bytes here,
    // not 380.
    const QImage image(frame->rgb.data(), frame->width, frame->height, frame->width * 3, QImage::Format_RGB888);
    const auto files = PrivateFiles::current();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    if (!files || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "JPG", videoThumbnailQuality)) {
        return std::nullopt;
    }
    // Named after the path, which may be longer than a file name may be.
    const auto name = thumbnailPrefix + std::to_string(std::hash<std::string>{}(path)) + thumbnailExtension;
    const auto target = files->write(name, std::string_view(jpeg.constData(), static_cast<std::size_t>(jpeg.size())));
    if (!target) {
        return std::nullopt;
    }
    return target->string();
}

} // namespace

std::optional<std::string> makeThumbnail(const std::string& path)
{
    const std::string extension = lowerExtension(path);
    if (extension == "jpg" || extension == "png" || extension == "webp" || extension == "gif") {
        return path;
    }
    if (extension == "mov" || extension == "mp4") {
        try {
            return videoThumbnail(path);
        } catch (const std::exception& failure) {
            debugLog(std::string("video thumbnail failed: ") + failure.what());
        }
    }
    return std::nullopt;
}

} // namespace tessaport
