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
#include <utility>
#include <vector>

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

  // Buffers taken from the pools, back in them when this goes.
  class Held {
   public:
    Held() = default;
    Held(Held&& other) noexcept : refs_(std::move(other.refs_)) {}
    Held& operator=(Held&& other) noexcept {
      std::swap(refs_, other.refs_);
      return *this;
    }
    ~Held();
    // Writes every page once.
    void writePages() const;
    std::size_t count() const { return refs_.size(); }

   private:
    friend class FrameBuffers;
    std::vector<AVBufferRef*> refs_;
  };

  // Pictures made before they are wanted: count more than are handed out now,
  // taken together (so that the pools make those they lack) and given back
  // once the caller has written their pages, outside any lock of its own. A
  // fresh picture's first writes cost a fault a page, several ms at 1080p,
  // which a decoder catching up after a seek would otherwise pay. Once for
  // a layout of the pools: the players of one source (the displays of a
  // Mirrored presentation) share the decoder, and its spares. Nothing for
  // the padded pictures of extreme shapes, whose pages are never all written.
  Held takeSpares(int count);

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
  bool filled_ = false;       // the pictures fill most of their planes
  bool sparesTaken_ = false;  // since the pools were laid out
};

}  // namespace media
