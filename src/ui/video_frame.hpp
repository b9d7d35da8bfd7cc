#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaport {

// One decoded picture, 8-bit RGB rows without padding.
struct VideoFrame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// The first frame of a video file, scaled down to at most `maxWidth` pixels wide;
// nullopt when the file has no decodable video stream.
std::optional<VideoFrame> firstVideoFrame(const std::string& path, int maxWidth);

} // namespace tessaport
