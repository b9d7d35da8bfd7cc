/*
 * Opens a video with FFmpeg, decodes its best video stream until one picture comes out, and scales
 * that picture into a packed RGB buffer. Each FFmpeg object is owned by a unique_ptr as soon as it
 * exists, so a return at any step frees what was made so far, in reverse order. Any step that
 * fails ends in nullopt.
 */
#include "ui/video_frame.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <memory>

namespace tessaport {

namespace {

struct FormatCloser {
    // FFmpeg's close and free calls take the pointer's address and set it to null; here that is
    // only the deleter's own parameter.
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ScalerFreer {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// Feeds packets of the stream until the decoder gives its first picture.
bool decodeFirst(AVFormatContext* format, AVCodecContext* codec, int stream, AVFrame* frame)
{
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    if (!packet) {
        return false;
    }
    while (av_read_frame(format, packet.get()) >= 0) {
        // Packets of other streams, such as audio, are read and dropped; sent stays 0 for them, so
        // they do not count as a decoder error.
        const bool ours = packet->stream_index == stream;
        const int sent = ours ? avcodec_send_packet(codec, packet.get()) : 0;
        // One packet object serves the whole loop, so its data is released on each pass, before
        // the error return too. The decoder keeps its own reference to what it was sent.
        av_packet_unref(packet.get());
        if (sent < 0) {
            return false;
        }
        // A decoder may need several packets before it gives a picture, so no frame here means
        // reading on, not failure.
        if (ours && avcodec_receive_frame(codec, frame) == 0) {
            return true;
        }
    }
    // End of file: drain what the decoder still holds.
    avcodec_send_packet(codec, nullptr);
    return avcodec_receive_frame(codec, frame) == 0;
}

} // namespace

std::optional<VideoFrame> firstVideoFrame(const std::string& path, int maxWidth)
{
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) != 0) {
        return std::nullopt;
    }
    // Ownership starts only after a successful open, because avformat_open_input frees the context
    // itself when it fails.
    std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) {
        return std::nullopt;
    }
    const AVCodec* decoder = nullptr;
    const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder) {
        return std::nullopt;
    }
    std::unique_ptr<AVCodecContext, CodecFreer> codec(avcodec_alloc_context3(decoder));
    // The stream's parameters have to be in the context before it is opened, since the decoder may
    // need the size and extra data they carry.
    if (!codec || avcodec_parameters_to_context(codec.get(), format->streams[stream]->codecpar) < 0 ||
        avcodec_open2(codec.get(), decoder, nullptr) < 0) {
        return std::nullopt;
    }
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    if (!frame || !decodeFirst(format.get(), codec.get(), stream, frame.get()) || frame->width <= 0 ||
        frame->height <= 0) {
        return std::nullopt;
    }

    VideoFrame picture;
    // The picture is only ever shrunk: a frame narrower than maxWidth keeps its own width.
    picture.width = std::min(frame->width, maxWidth);
    // Keeps the aspect ratio: 1920x1080 at a maxWidth of 320 gives 1080 * 320 / 1920 = 180. The
    // product is taken in 64 bits so that it cannot overflow an int, and a very flat frame that
    // would round down to 0 rows gets 1.
    picture.height =
        std::max(1, static_cast<int>(static_cast<long long>(frame->height) * picture.width / frame->width));
    std::unique_ptr<SwsContext, ScalerFreer> scaler(
        sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), picture.width,
                       picture.height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler) {
        return std::nullopt;
    }
    picture.rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
    // RGB24 is a packed format, so only the first plane is used. A stride of exactly three bytes
    // per pixel leaves no padding: 320 pixels take 960 bytes a row, which matches the buffer's
    // size.
    std::uint8_t* planes[4] = {picture.rgb.data(), nullptr, nullptr, nullptr};
    int strides[4] = {picture.width * 3, 0, 0, 0};
    if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) <= 0) {
        return std::nullopt;
    }
    return picture;
}

} // namespace tessaport
