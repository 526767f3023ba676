// Bringing a window of the program to the operator's attention when
// something the operator did elsewhere concerns it. Event-loop thread only.
#pragma once

class QWidget;

namespace platform {

class WindowActivation {
 public:
  // Restores the window if it was minimised, puts it above the other
  // windows and gives it the keyboard focus.
  static void bringToFront(QWidget* window);
};

}  // namespace platform
