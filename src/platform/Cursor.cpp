#include "platform/Cursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace platform {

namespace {
// The override cursor is a stack; one entry of ours at most keeps every hide
// paired with exactly one show.
bool& hidden() {
  static bool value = false;
  return value;
}
}  // namespace

void Cursor::hide() {
  if (hidden()) return;
  QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
  hidden() = true;
}

void Cursor::show() {
  if (!hidden()) return;
  QGuiApplication::restoreOverrideCursor();
  hidden() = false;
}

bool Cursor::isHidden() {
  return hidden();
}

}  // namespace platform
