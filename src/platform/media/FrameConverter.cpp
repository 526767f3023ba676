#include "platform/media/FrameConverter.h"

namespace media {

QImage FrameConverter::convert(const AVFrame* frame, QSize size) {
  if (!frame || frame->width <= 0 || frame->height <= 0 || size.isEmpty()) return {};
  const bool scaling = size != QSize(frame->width, frame->height);
  SwsContext* ctx = sws_getCachedContext(
      sws_.release(), frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
      size.width(), size.height(), AV_PIX_FMT_BGRA, scaling ? SWS_BILINEAR : SWS_POINT, nullptr,
      nullptr, nullptr);
  sws_.reset(ctx);
  if (!ctx) return {};
  QImage image(size, QImage::Format_RGB32);
  if (image.isNull()) return {};
  uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
  int dstStride[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
  if (sws_scale(ctx, frame->data, frame->linesize, 0, frame->height, dst, dstStride) <= 0)
    return {};
  return image;
}

}  // namespace media
