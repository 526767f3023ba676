#include "platform/media/FrameBuffers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace media {

namespace {
// libavcodec's own buffers add this much to each plane (its widest SIMD
// alignment and a little slack read past the end by some decoders).
constexpr std::size_t kPlaneSlackBytes = 16 + 64 - 1;

void unmapPlane(void* opaque, uint8_t* data) {
  munmap(data, reinterpret_cast<std::uintptr_t>(opaque));
}

// A fresh mapping reads as zeros, as libavcodec's cleared buffers do, and
// takes memory only where it is written. A plane whose picture fills most of
// it (opaque non-null) is mapped in at once, which costs the kernel much less
// than a fault for every page as the decoder first writes it: a decoder's
// pictures are made while a seek waits for them.
AVBufferRef* allocatePlane(void* filled, std::size_t size) {
  if (size < FrameBuffers::kMappedPlaneBytes) return av_buffer_allocz(size);
  const int populate = filled ? MAP_POPULATE : 0;
  void* pages =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | populate, -1, 0);
  if (pages == MAP_FAILED) return nullptr;
  // A child this process starts (the session bus launcher Qt may run, a page
  // opener) would otherwise share the pages copy-on-write until it execs, and
  // the decoder's next write to each would fault again: tens of ms a picture
  // at 1080p, in the middle of a seek. The child never needs them.
  madvise(pages, size, MADV_DONTFORK);
  AVBufferRef* ref =
      av_buffer_create(static_cast<uint8_t*>(pages), size, unmapPlane,
                       reinterpret_cast<void*>(static_cast<std::uintptr_t>(size)), 0);
  if (!ref) munmap(pages, size);
  return ref;
}
}  // namespace

FrameBuffers::~FrameBuffers() {
  std::lock_guard lock(mutex_);
  releasePoolsLocked();
}

void FrameBuffers::attach(AVCodecContext* codec) {
  if (codec->codec_type != AVMEDIA_TYPE_VIDEO || !codec->codec ||
      !(codec->codec->capabilities & AV_CODEC_CAP_DR1))
    return;
  codec->opaque = this;
  codec->get_buffer2 = &FrameBuffers::getBuffer;
}

int FrameBuffers::getBuffer(AVCodecContext* codec, AVFrame* frame, int flags) {
  auto* self = static_cast<FrameBuffers*>(codec->opaque);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  // Palettes, hardware frames and anything else unusual: libavcodec's own.
  if (!self || codec->codec_type != AVMEDIA_TYPE_VIDEO || !desc ||
      (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM)))
    return avcodec_default_get_buffer2(codec, frame, flags);
  return self->get(codec, frame);
}

int FrameBuffers::get(AVCodecContext* codec, AVFrame* frame) {
  std::lock_guard lock(mutex_);
  if ((frame->format != format_ || frame->width != width_ || frame->height != height_) &&
      !layOutLocked(codec, frame))
    return AVERROR(EINVAL);
  for (AVBufferRef*& buf : frame->buf) buf = nullptr;
  for (uint8_t*& data : frame->data) data = nullptr;
  for (std::size_t i = 0; i < pools_.size() && pools_[i]; ++i) {
    frame->buf[i] = av_buffer_pool_get(pools_[i]);
    if (!frame->buf[i]) {
      for (AVBufferRef*& buf : frame->buf) av_buffer_unref(&buf);
      return AVERROR(ENOMEM);
    }
    frame->data[i] = frame->buf[i]->data;
    frame->linesize[i] = linesize_[i];
  }
  frame->extended_data = frame->data;
  return 0;
}

// The same layout as libavcodec's own buffers: the codec's padded size, and
// line sizes that all meet its alignment (widened together, never one alone,
// as some decoders take one plane's line size from another's).
bool FrameBuffers::layOutLocked(AVCodecContext* codec, const AVFrame* frame) {
  releasePoolsLocked();
  format_ = -1;
  const auto format = static_cast<AVPixelFormat>(frame->format);
  int width = frame->width;
  int height = frame->height;
  int align[AV_NUM_DATA_POINTERS] = {};
  avcodec_align_dimensions2(codec, &width, &height, align);
  int linesize[4] = {};
  for (bool unaligned = true; unaligned;) {
    if (width <= 0 || av_image_fill_linesizes(linesize, format, width) < 0) return false;
    width += width & ~(width - 1);
    unaligned = false;
    for (int i = 0; i < 4; ++i) unaligned = unaligned || (align[i] > 0 && linesize[i] % align[i]);
  }
  ptrdiff_t linesizes[4];
  for (int i = 0; i < 4; ++i) linesizes[i] = linesize[i];
  std::size_t sizes[4] = {};
  if (av_image_fill_plane_sizes(sizes, format, height, linesizes) < 0) return false;
  // At least half of the padded rows hold the picture.
  void* const filled = frame->height * 2 >= height ? this : nullptr;
  for (std::size_t i = 0; i < pools_.size(); ++i) {
    linesize_[i] = linesize[i];
    if (!sizes[i]) continue;
    if (sizes[i] > INT_MAX - kPlaneSlackBytes) return false;
    pools_[i] = av_buffer_pool_init2(sizes[i] + kPlaneSlackBytes, filled, allocatePlane, nullptr);
    if (!pools_[i]) return false;
  }
  format_ = frame->format;
  width_ = frame->width;
  height_ = frame->height;
  filled_ = filled != nullptr;
  sparesTaken_ = false;
  return true;
}

FrameBuffers::Held FrameBuffers::takeSpares(int count) {
  Held held;
  std::lock_guard lock(mutex_);
  if (format_ < 0 || !filled_ || sparesTaken_) return held;
  sparesTaken_ = true;
  for (int k = 0; k < count; ++k) {
    for (AVBufferPool* pool : pools_) {
      if (!pool) continue;
      if (AVBufferRef* ref = av_buffer_pool_get(pool)) held.refs_.push_back(ref);
    }
  }
  return held;
}

FrameBuffers::Held::~Held() {
  for (AVBufferRef*& ref : refs_) av_buffer_unref(&ref);
}

void FrameBuffers::Held::writePages() const {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  for (const AVBufferRef* ref : refs_)
    for (std::size_t at = 0; at < ref->size; at += page)
      static_cast<volatile uint8_t*>(ref->data)[at] = 0;
}

void FrameBuffers::releasePoolsLocked() {
  // Buffers still held by frames return to their pool, which goes with the last.
  for (AVBufferPool*& pool : pools_) av_buffer_pool_uninit(&pool);
}

}  // namespace media
