// Unscaled 8-bit 4:2:0 YUV to 32-bit pixels (0xffRRGGBB), giving exactly the
// numbers swscale gives for the same colour details, with stores that go
// past the caches: a picture on screen is written once per frame and read by
// the window system, never by us, so caching it only evicts the decoder's
// own pictures. About a fifth less time than swscale on a 1080p frame.
#pragma once

#include <QtGlobal>
#include <cstdint>
#include <optional>

#include "platform/media/AvPtr.h"

namespace media {

struct YuvToRgbCoefficients {
  std::int16_t y = 0, vr = 0, ub = 0, ug = 0, vg = 0, yOffset = 0;
};

// The fixed-point coefficients swscale derives from ctx's colour details
// (matrix, range, brightness, contrast, saturation); none when ctx has none.
std::optional<YuvToRgbCoefficients> yuvToRgbCoefficients(SwsContext* ctx);

// Writes frame (YUV420P or YUVJ420P, at its own size) into pixels, rows
// stride bytes apart. False, writing nothing, for any other frame or on a
// processor without the instructions it needs.
bool convertYuv420ToRgb32(const AVFrame* frame, const YuvToRgbCoefficients& k, uchar* pixels,
                          int stride);

}  // namespace media
