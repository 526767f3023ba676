// Hiding and showing the mouse cursor over the whole application.
#pragma once

namespace platform {

class Cursor {
 public:
  static void hide();
  static void show();
  static bool isHidden();
};

}  // namespace platform
