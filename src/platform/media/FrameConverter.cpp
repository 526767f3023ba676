#include "platform/media/FrameConverter.h"

namespace media {

QImage FrameConverter::convert(const AVFrame* frame, QSize size) {
  if (!frame || frame->width <= 0 || frame->height <= 0 || size.isEmpty()) return {};
  SwsContext* ctx = sws_getCachedContext(
      sws_.release(), frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
      size.width(), size.height(), AV_PIX_FMT_BGRA,
      // Bilinear also when not scaling: it takes swscale's fast unscaled YUV to RGB
      // path, which point sampling does not (about ten times slower).
      SWS_BILINEAR, nullptr, nullptr, nullptr);
  sws_.reset(ctx);
  if (!ctx) return {};
  QImage image = freeImage(size);
  if (image.isNull()) return {};
  // Written in place: the pool's own reference would make bits() copy it.
  uint8_t* dst[4] = {const_cast<uint8_t*>(image.constBits()), nullptr, nullptr, nullptr};
  int dstStride[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
  if (sws_scale(ctx, frame->data, frame->linesize, 0, frame->height, dst, dstStride) <= 0)
    return {};
  return image;
}

QImage FrameConverter::freeImage(QSize size) {
  // The picture on screen, the one being made, and one a painter or caller
  // may still hold.
  constexpr size_t kPoolImages = 3;
  for (QImage& image : pool_) {
    // Only the pool holds it: no queue, painter or caller can see it change.
    if (image.size() == size && image.isDetached()) return image;
  }
  QImage image(size, QImage::Format_RGB32);
  if (image.isNull()) return {};
  if (pool_.size() >= kPoolImages) pool_.erase(pool_.begin());
  pool_.push_back(image);
  return image;
}

}  // namespace media
