// The Offset dialog: the four offsets of the spanned presentation, one
// five-digit field per edge around the arrows picture. "OK" stores them and
// switches the offsets on; "Cancel" changes nothing. Window-modal over the main
// window; at most one exists, and closing deletes it. Event-loop thread only.
#pragma once

#include "ui/SheetDialog.h"

class QLineEdit;
class QPushButton;

class CustomOffsetWindow : public SheetDialog {
  Q_OBJECT
 public:
  // The open Offset dialog, created (and filled from the offsets) when none is.
  static CustomOffsetWindow* instance();
  static bool exists();

  QLineEdit* txtTop() const;
  QLineEdit* txtRight() const;
  QLineEdit* txtBottom() const;
  QLineEdit* txtLeft() const;
  QPushButton* PushButton1() const;  // "OK"
  QPushButton* PushButton2() const;  // "Cancel"
  QWidget* Canvas1() const;

 private:
  CustomOffsetWindow();
  void Event_Open();
  void PushButton1_Action();
  void PushButton2_Action();
};
