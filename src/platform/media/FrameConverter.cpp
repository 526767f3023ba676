#include "platform/media/FrameConverter.h"

#include "platform/media/YuvToRgb.h"

namespace media {

SwsContext* FrameConverter::scalerFor(const AVFrame* frame, QSize size) {
  if (!frame || frame->width <= 0 || frame->height <= 0 || size.isEmpty()) return nullptr;
  SwsContext* ctx = sws_getCachedContext(
      sws_.release(), frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
      size.width(), size.height(), AV_PIX_FMT_BGRA,
      // Bilinear also when not scaling: it takes swscale's fast unscaled YUV to RGB
      // path, which point sampling does not (about ten times slower).
      SWS_BILINEAR, nullptr, nullptr, nullptr);
  sws_.reset(ctx);
  return ctx;
}

bool FrameConverter::convertInto(const AVFrame* frame, QSize size, uchar* pixels, int stride) {
  SwsContext* ctx = scalerFor(frame, size);
  if (!ctx || !pixels) return false;
  // A picture drawn at its own size, the usual case on a display of the
  // movie's size, takes the faster way when it can.
  if (size == QSize(frame->width, frame->height))
    if (const auto k = yuvToRgbCoefficients(ctx))
      if (convertYuv420ToRgb32(frame, *k, pixels, stride)) return true;
  uint8_t* dst[4] = {pixels, nullptr, nullptr, nullptr};
  int dstStride[4] = {stride, 0, 0, 0};
  return sws_scale(ctx, frame->data, frame->linesize, 0, frame->height, dst, dstStride) > 0;
}

QImage FrameConverter::convert(const AVFrame* frame, QSize size) {
  if (!scalerFor(frame, size)) return {};
  QImage image = freeImage(size);
  if (image.isNull()) return {};
  // Written in place: the pool's own reference would make bits() copy it.
  if (!convertInto(frame, size, const_cast<uchar*>(image.constBits()),
                   static_cast<int>(image.bytesPerLine())))
    return {};
  return image;
}

QImage FrameConverter::freeImage(QSize size) {
  // The picture shown, and the one being made.
  constexpr size_t kPoolImages = 2;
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
