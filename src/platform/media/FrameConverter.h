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

 private:
  QImage freeImage(QSize size);

  SwsContextPtr sws_;
  std::vector<QImage> pool_;
};

}  // namespace media
