/*
 * Encodes a short MPEG-4 clip of flat grey-toned frames into a container chosen from the path's
 * extension. writeTestVideo sets up the container, encoder and output file, then hands each frame
 * to writePackets, which moves finished packets into the file. A last call with a null frame
 * drains the encoder before the trailer is written. A failure returns false and may leave a
 * partial file.
 */
#include "test_video.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <memory>

namespace tessaport::test {

namespace {

constexpr int frameCount = 5;

bool writePackets(AVCodecContext* codec, AVFormatContext* format, AVStream* stream, AVFrame* frame)
{
    if (avcodec_send_frame(codec, frame) < 0) return false;
    AVPacket* packet = av_packet_alloc();
    int status = 0;
    while ((status = avcodec_receive_packet(codec, packet)) == 0) {
        // The muxer may choose its own time base when the header is written. From 1/25 to 1/12800,
        // time stamp 3 becomes 1536.
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        if (av_interleaved_write_frame(format, packet) < 0) status = -1;
        av_packet_unref(packet);
        if (status < 0) break;
    }
    av_packet_free(&packet);
    // EAGAIN means the encoder wants another frame, EOF that it is drained. Both are success.
    return status == AVERROR(EAGAIN) || status == AVERROR_EOF;
}

} // namespace

bool writeTestVideo(const std::string& path, int width, int height)
{
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, nullptr, path.c_str()) < 0 || !format) return false;
    // Freeing the context does not close the file, so the file is closed first.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> formatOwner(format, [](AVFormatContext* f) {
        if (f->pb) avio_closep(&f->pb);
        avformat_free_context(f);
    });
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!encoder) return false;
    AVStream* stream = avformat_new_stream(format, nullptr);
    AVCodecContext* codec = avcodec_alloc_context3(encoder);
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> codecOwner(
        codec, [](AVCodecContext* c) { avcodec_free_context(&c); });
    codec->width = width;
    codec->height = height;
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    codec->time_base = AVRational{1, 25};
    stream->time_base = codec->time_base;
    // Must be set before the encoder is opened.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(codec, encoder, nullptr) < 0) return false;
    if (avcodec_parameters_from_context(stream->codecpar, codec) < 0) return false;
    if (avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return false;
    if (avformat_write_header(format, nullptr) < 0) return false;

    AVFrame* frame = av_frame_alloc();
    frame->format = codec->pix_fmt;
    frame->width = width;
    frame->height = height;
    bool written = av_frame_get_buffer(frame, 0) == 0;
    for (int index = 0; written && index < frameCount; ++index) {
        // The encoder may still hold the previous frame's buffer, so it must not be overwritten in
        // place.
        written = av_frame_make_writable(frame) == 0;
        for (int plane = 0; written && plane < 3; ++plane) {
            // The two colour planes have half the rows: height 64 gives 64, 32 and 32.
            const int rows = plane == 0 ? height : height / 2;
            for (int row = 0; row < rows; ++row) {
                std::fill_n(frame->data[plane] + row * frame->linesize[plane], frame->linesize[plane],
                            plane == 0 ? 180 : 90);
            }
        }
        frame->pts = index;
        written = written && writePackets(codec, format, stream, frame);
    }
    written = written && writePackets(codec, format, stream, nullptr);
    av_frame_free(&frame);
    return av_write_trailer(format) == 0 && written;
}

} // namespace tessaport::test
