#include "platform/media/FrameBuffers.h"

#include <sys/mman.h>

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

std::atomic<void (*)()> spareHook{nullptr};

using Counter = std::shared_ptr<std::atomic<std::size_t>>;

// A fresh mapping reads as zeros, as libavcodec's cleared buffers do, and
// takes memory only where it is written. A plane whose picture fills most of
// it (populate) is mapped in at once, which costs the kernel much less than a
// fault for every page as the decoder first writes it: a decoder's pictures
// are made while a seek waits for them.
std::uint8_t* mapPlane(std::size_t bytes, bool populate, const Counter& mapped) {
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | (populate ? MAP_POPULATE : 0), -1, 0);
  if (pages == MAP_FAILED) return nullptr;
  // A child this process starts (the session bus launcher Qt may run, a page
  // opener) would otherwise share the pages copy-on-write until it execs, and
  // the decoder's next write to each would fault again: tens of ms a picture
  // at 1080p, in the middle of a seek. The child never needs them.
  madvise(pages, bytes, MADV_DONTFORK);
  *mapped += bytes;
  return static_cast<std::uint8_t*>(pages);
}

void unmapPlane(std::uint8_t* pages, std::size_t bytes, const Counter& mapped) {
  munmap(pages, bytes);
  *mapped -= bytes;
}

// What a mapped plane's buffer needs to let go of it.
struct MappedPlane {
  std::size_t bytes;
  Counter mapped;
};

void freePlane(void* opaque, uint8_t* data) {
  std::unique_ptr<MappedPlane> plane(static_cast<MappedPlane*>(opaque));
  unmapPlane(data, plane->bytes, plane->mapped);
}

AVBufferRef* wrapPlane(std::uint8_t* pages, std::size_t bytes, const Counter& mapped) {
  auto plane = std::make_unique<MappedPlane>(MappedPlane{bytes, mapped});
  AVBufferRef* ref = av_buffer_create(pages, bytes, freePlane, plane.get(), 0);
  if (!ref) {
    unmapPlane(pages, bytes, mapped);
    return nullptr;
  }
  plane.release();  // the buffer's now
  return ref;
}
}  // namespace

FrameBuffers::FrameBuffers() : mappedBytes_(std::make_shared<std::atomic<std::size_t>>(0)) {}

FrameBuffers::~FrameBuffers() {
  std::lock_guard lock(mutex_);
  releasePoolsLocked();
}

void FrameBuffers::setSpareHookForTests(void (*hook)()) {
  spareHook = hook;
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

// A pool's new plane: a spare of its size if one was made, else a fresh one.
// Called by av_buffer_pool_get(), which only get() calls, under mutex_.
AVBufferRef* FrameBuffers::allocate(void* opaque, std::size_t bytes) {
  auto* self = static_cast<FrameBuffers*>(opaque);
  if (bytes < kMappedPlaneBytes) return av_buffer_allocz(bytes);
  for (auto spare = self->spares_.begin(); spare != self->spares_.end(); ++spare) {
    if (spare->bytes != bytes) continue;
    std::uint8_t* pages = spare->pages;
    self->spares_.erase(spare);
    return wrapPlane(pages, bytes, self->mappedBytes_);
  }
  std::uint8_t* pages = mapPlane(bytes, self->filled_, self->mappedBytes_);
  return pages ? wrapPlane(pages, bytes, self->mappedBytes_) : nullptr;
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
  ++layout_;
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
  filled_ = frame->height * 2 >= height;
  for (std::size_t i = 0; i < pools_.size(); ++i) {
    linesize_[i] = linesize[i];
    planeBytes_[i] = 0;
    if (!sizes[i]) continue;
    if (sizes[i] > INT_MAX - kPlaneSlackBytes) return false;
    planeBytes_[i] = sizes[i] + kPlaneSlackBytes;
    pools_[i] = av_buffer_pool_init2(planeBytes_[i], this, &FrameBuffers::allocate, nullptr);
    if (!pools_[i]) return false;
  }
  format_ = frame->format;
  width_ = frame->width;
  height_ = frame->height;
  sparesMade_ = false;
  return true;
}

int FrameBuffers::makeSpares(int count) {
  std::array<std::size_t, 4> planeBytes{};
  std::uint64_t layout = 0;
  {
    std::lock_guard lock(mutex_);
    if (format_ < 0 || !filled_ || sparesMade_) return 0;
    sparesMade_ = true;
    planeBytes = planeBytes_;
    layout = layout_;
  }
  std::vector<Spare> made;
  for (int k = 0; k < count; ++k) {
    for (const std::size_t bytes : planeBytes) {
      if (bytes < kMappedPlaneBytes) continue;  // small planes cost little to make
      if (std::uint8_t* pages = mapPlane(bytes, /*populate=*/true, mappedBytes_))
        made.push_back({bytes, pages});
    }
  }
  if (auto hook = spareHook.load()) hook();
  std::lock_guard lock(mutex_);
  if (layout != layout_) {
    for (const Spare& spare : made) unmapPlane(spare.pages, spare.bytes, mappedBytes_);
    return 0;
  }
  spares_.insert(spares_.end(), made.begin(), made.end());
  return made.empty() ? 0 : count;
}

void FrameBuffers::releasePictures() {
  std::lock_guard lock(mutex_);
  releasePoolsLocked();
  ++layout_;
  format_ = -1;
}

void FrameBuffers::releasePoolsLocked() {
  // Buffers still held by frames return to their pool, which goes with the last.
  for (AVBufferPool*& pool : pools_) av_buffer_pool_uninit(&pool);
  for (const Spare& spare : spares_) unmapPlane(spare.pages, spare.bytes, mappedBytes_);
  spares_.clear();
}

}  // namespace media
