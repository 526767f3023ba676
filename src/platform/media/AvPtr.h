// Owning pointers for every FFmpeg object the media engine holds: one deleter
// per type, declared here once, so that no raw owning pointer exists anywhere.
// Any thread (each object is used by one thread at a time).
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace media {

struct AvDeleter {
  // An input context was opened with avformat_open_input; an output context
  // (with oformat set and no iformat) was allocated for muxing.
  void operator()(AVFormatContext* p) const {
    if (p->iformat) {
      avformat_close_input(&p);
    } else {
      if (p->pb && p->oformat && !(p->oformat->flags & AVFMT_NOFILE)) avio_closep(&p->pb);
      avformat_free_context(p);
    }
  }
  void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
  void operator()(AVFrame* p) const { av_frame_free(&p); }
  void operator()(AVPacket* p) const { av_packet_free(&p); }
  void operator()(SwsContext* p) const { sws_freeContext(p); }
  void operator()(SwrContext* p) const { swr_free(&p); }
};

using FormatContextPtr = std::unique_ptr<AVFormatContext, AvDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, AvDeleter>;
using FramePtr = std::unique_ptr<AVFrame, AvDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, AvDeleter>;
using SwsContextPtr = std::unique_ptr<SwsContext, AvDeleter>;
using SwrContextPtr = std::unique_ptr<SwrContext, AvDeleter>;

inline FramePtr makeFrame() {
  return FramePtr(av_frame_alloc());
}
inline PacketPtr makePacket() {
  return PacketPtr(av_packet_alloc());
}

}  // namespace media
