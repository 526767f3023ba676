// The keyboard's present state, asked by Mac virtual key code. On Linux the
// Command key is Ctrl. An application-wide event filter tracks pressed keys.
// Event-loop thread only.
#pragma once

#include <Qt>

namespace platform {

class Keys {
 public:
  // Installs the tracking filter on the application (once).
  static void install();
  static bool commandKeyDown();
  static bool keyDown(int macVirtualKeyCode);
  // The Mac virtual key code of a Qt key, or -1.
  static int macCodeOf(Qt::Key key);
  static void resetForTesting();
};

}  // namespace platform
