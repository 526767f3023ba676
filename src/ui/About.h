// The About window: the product icon, "Plenova Client " with the version, two
// credit lines and "Done". Window-modal over the main window; at most one
// exists, and "Done" closes (and deletes) it. Event-loop thread only.
#pragma once

#include "ui/SheetDialog.h"

class QLabel;
class QPushButton;

class About : public SheetDialog {
  Q_OBJECT
 public:
  // The open About window, created when none is open.
  static About* instance();
  static bool exists();

  QLabel* StaticText2() const;
  QWidget* Canvas1() const;
  QLabel* StaticText3() const;
  QLabel* StaticText4() const;
  QWidget* Line1() const;
  QPushButton* PushButton1() const;

 private:
  About();
  void Event_Open();
  void PushButton1_Action();
};
