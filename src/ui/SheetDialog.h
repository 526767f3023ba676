// What the program's own sheets share: a fixed-size dialog of the main window,
// shown window-modal over it (the nearest thing to a sheet here) without
// waiting, deleted when closed; its controls found by name; a canvas whose
// backdrop is a picture. Event-loop thread only.
#pragma once

#include <QDialog>
#include <QImage>

class QLabel;

class SheetDialog : public QDialog {
  Q_OBJECT
 public:
  // Shows it within the main window; returns at once.
  void showAsSheet();

 protected:
  SheetDialog(const QString& title, QSize size);

  template <typename T>
  T* control(const char* name) const {
    return findChild<T*>(QLatin1String(name));
  }

  // A canvas that shows a picture as its backdrop and draws nothing else;
  // without the picture it stays empty.
  QLabel* makePictureCanvas(const char* name, const QRect& rect, const QImage& picture);
};
