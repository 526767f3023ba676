/*
 * Builds the shared sheet base: the constructor sets the main window as parent, the title and a
 * fixed size; showAsSheet opens it; makePictureCanvas adds a named label child that shows a
 * picture.
 */
#include "ui/SheetDialog.h"

#include <QLabel>

#include "ui/MainWindow.h"

SheetDialog::SheetDialog(const QString& title, QSize size) : QDialog(MainWindow::instance()) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(title);
  setFixedSize(size);
}

void SheetDialog::showAsSheet() {
  // The modality is set before open() so the dialog blocks only the main window while open()
  // returns at once.
  setWindowModality(Qt::WindowModal);
  open();
}

QLabel* SheetDialog::makePictureCanvas(const char* name, const QRect& rect, const QImage& picture) {
  auto* canvas = new QLabel(this);
  canvas->setObjectName(QLatin1String(name));
  canvas->setGeometry(rect);
  canvas->setFocusPolicy(Qt::NoFocus);
  canvas->setAlignment(Qt::AlignCenter);
  if (!picture.isNull()) canvas->setPixmap(QPixmap::fromImage(picture));
  return canvas;
}
