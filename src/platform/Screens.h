// The attached screens, numbered from 0 (screen 0 is the primary screen),
// with their rectangles in global desktop pixels.
#pragma once

#include <QRect>

namespace platform {

class Screens {
 public:
  static int count();
  static QRect rect(int index);
};

}  // namespace platform
