// The attached screens, numbered from 0 (screen 0 is the primary screen),
// with their rectangles in desktop pixels: coordinates whose origin is the
// primary screen's top-left corner, wherever the window system puts it (on
// X11 the primary display need not lie at the root window's origin).
// Windows are placed through toWindowSystem. Event-loop thread only.
#pragma once

#include <QPoint>
#include <QRect>

namespace platform {

class Screens {
 public:
  static int count();
  // Screen index's rectangle in desktop pixels; empty for no such screen.
  static QRect rect(int index);
  // A rectangle in desktop pixels as the window system's coordinates, for
  // placing a window over it.
  static QRect toWindowSystem(const QRect& desktop);

 private:
  // Where the window system puts the primary screen's top-left corner.
  static QPoint origin();
};

}  // namespace platform
