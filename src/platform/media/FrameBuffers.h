// The picture buffers of one video decoder: the planes libavcodec asks for,
// with its own padding and alignment, handed out from pools as libavcodec's
// own buffers are, but large planes are fresh anonymous memory that is never
// cleared, so the padding rows a decoder never writes cost no memory. A
// picture one row high is padded to 32 rows, and libavcodec's own buffers
// clear all of them: 96 MB resident for each 4 MB frame of a 2,000,000 x 1
// movie, and a decoder and the frames queued behind it hold dozens.
// attach() on the thread that opens the codec, before avcodec_open2(); the
// decoder's calls come from its own threads, one at a time; the others from
// any thread. Must outlive the codec context it is attached to (frames handed
// out may outlive both).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/AvPtr.h"

namespace media {

class FrameBuffers {
 public:
  FrameBuffers();
  ~FrameBuffers();
  FrameBuffers(const FrameBuffers&) = delete;
  FrameBuffers& operator=(const FrameBuffers&) = delete;

  // Video decoders that let the caller allocate get their pictures here;
  // others keep libavcodec's own buffers.
  void attach(AVCodecContext* codec);

  // Bytes of planes at least this large are mapped on their own, untouched
  // until written.
  static constexpr std::size_t kMappedPlaneBytes = 256 * 1024;

  // Pictures made before they are wanted: count besides those the pools have,
  // kept for the decoder, which takes them before it makes new ones.
  // A fresh picture's first writes cost a fault a page, several ms at 1080p,
  // which a decoder catching up after a seek would otherwise pay. Their pages
  // are mapped in by the kernel in one pass, with no lock held: the layout is
  // read under the buffers' lock, the pictures are made without it, and
  // handed over under it (dropped if the layout changed meanwhile). Once for
  // a layout of the pools: the players of one source (the displays of a
  // Mirrored presentation) share the decoder, and its spares. Nothing for the
  // padded pictures of extreme shapes, whose pages are never all written.
  // Returns how many pictures were made.
  int makeSpares(int count);

  // Lets go of every picture the pools keep for the decoder; those frames
  // still hold go when they are released. The decoder's next picture lays the
  // pools out afresh. For a decoder that waits unused with its pictures
  // flushed.
  void releasePictures();

  // Bytes of mapped planes that exist now: kept in the pools or as spares, or
  // held by frames (tests and measurements).
  std::size_t mappedBytes() const { return mappedBytes_->load(); }

  // Called on the thread that makes spare pictures, while it makes them
  // (tests: nothing else may wait for it then).
  static void setSpareHookForTests(void (*hook)());

 private:
  static int getBuffer(AVCodecContext* codec, AVFrame* frame, int flags);
  static AVBufferRef* allocate(void* opaque, std::size_t size);
  int get(AVCodecContext* codec, AVFrame* frame);
  bool layOutLocked(AVCodecContext* codec, const AVFrame* frame);
  void releasePoolsLocked();

  struct Spare {
    std::size_t bytes = 0;
    std::uint8_t* pages = nullptr;
  };

  // Shared with the planes, which may outlive this.
  const std::shared_ptr<std::atomic<std::size_t>> mappedBytes_;

  std::mutex mutex_;  // guards everything below
  int format_ = -1;
  int width_ = 0;
  int height_ = 0;
  std::uint64_t layout_ = 0;  // counts layouts: spares made for an earlier one are dropped
  std::array<int, 4> linesize_{};
  std::array<std::size_t, 4> planeBytes_{};
  std::array<AVBufferPool*, 4> pools_{};
  std::vector<Spare> spares_;  // planes made ahead, taken by the pools before they map new ones
  bool filled_ = false;        // the pictures fill most of their planes
  bool sparesMade_ = false;    // since the pools were laid out
};

}  // namespace media
