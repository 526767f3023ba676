// Converts decoded pictures to QImages of a given size with swscale, keeping
// its scaler between calls. One thread at a time.
#pragma once

#include <QImage>
#include <QSize>

#include "platform/media/AvPtr.h"

namespace media {

class FrameConverter {
 public:
  // A null image when the frame cannot be converted.
  QImage convert(const AVFrame* frame, QSize size);

 private:
  SwsContextPtr sws_;
};

}  // namespace media
