#include "ui/thumbnail.hpp"

#include "common/debug_log.hpp"
#include "transfer/storage_locations.hpp"
#include "ui/video_frame.hpp"

#include <QFile>
#include <QImage>

#include <algorithm>
#include <filesystem>

namespace tessaport {

namespace {

constexpr int videoThumbnailMaxWidth = 128;
constexpr int videoThumbnailQuality = 25;

std::string lowerExtension(const std::string& path)
{
    const auto dot = path.rfind('.');
    std::string extension = dot == std::string::npos ? path : path.substr(dot + 1);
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
    const QImage image(frame->rgb.data(), frame->width, frame->height, frame->width * 3, QImage::Format_RGB888);
    std::string name = path;
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string target = (std::filesystem::path(temporaryDir()) / name).string();
    QFile file(QString::fromStdString(target));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !image.save(&file, "JPG", videoThumbnailQuality)) {
        return std::nullopt;
    }
    file.flush();
    file.close();
    return target;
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
