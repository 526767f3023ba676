// The picture buffers of one video decoder: the planes libavcodec asks for,
// with its own padding and alignment, handed out from pools as libavcodec's
// own buffers are, but large planes are fresh anonymous memory that is never
// cleared, so the padding rows a decoder never writes cost no memory. A
// picture one row high is padded to 32 rows, and libavcodec's own buffers
// clear all of them: 96 MB resident for each 4 MB frame of a 2,000,000 x 1
// movie, and a decoder and the frames queued behind it hold dozens.
// attach() on the thread that opens the codec, before avcodec_open2(); the
// decoder's calls come from its own threads, one at a time. Must outlive the
// codec context it is attached to (frames handed out may outlive both).
#pragma once

#include <array>
#include <cstddef>
#include <mutex>

#include "platform/media/AvPtr.h"

namespace media {

class FrameBuffers {
 public:
  FrameBuffers() = default;
  ~FrameBuffers();
  FrameBuffers(const FrameBuffers&) = delete;
  FrameBuffers& operator=(const FrameBuffers&) = delete;

  // Video decoders that let the caller allocate get their pictures here;
  // others keep libavcodec's own buffers.
  void attach(AVCodecContext* codec);

  // Bytes of planes at least this large are mapped on their own, untouched
  // until written.
  static constexpr std::size_t kMappedPlaneBytes = 256 * 1024;

 private:
  static int getBuffer(AVCodecContext* codec, AVFrame* frame, int flags);
  int get(AVCodecContext* codec, AVFrame* frame);
  bool layOutLocked(AVCodecContext* codec, const AVFrame* frame);
  void releasePoolsLocked();

  std::mutex mutex_;
  int format_ = -1;
  int width_ = 0;
  int height_ = 0;
  std::array<int, 4> linesize_{};
  std::array<AVBufferPool*, 4> pools_{};
};

}  // namespace media
