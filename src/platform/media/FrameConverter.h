// Converts decoded pictures to QImages of a given size with swscale, keeping
// its scaler between calls. One thread at a time.
#pragma once

#include <QImage>
#include <QSize>
#include <vector>

#include "platform/media/AvPtr.h"

namespace media {

class FrameConverter {
 public:
  // A null image when the frame cannot be converted. The pictures it made
  // before are reused once nobody else holds them, so that a playing movie
  // does not allocate (and fault in) a new picture for every frame.
  QImage convert(const AVFrame* frame, QSize size);
  // Writes frame, scaled to size, as 32-bit pixels (0xffRRGGBB) into memory
  // the caller owns, rows stride bytes apart; false when it cannot.
  bool convertInto(const AVFrame* frame, QSize size, uchar* pixels, int stride);

 private:
  QImage freeImage(QSize size);
  SwsContext* scalerFor(const AVFrame* frame, QSize size);

  SwsContextPtr sws_;
  std::vector<QImage> pool_;
};

}  // namespace media
