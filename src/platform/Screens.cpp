#include "platform/Screens.h"

#include <QGuiApplication>
#include <QList>
#include <QScreen>

namespace platform {

namespace {

// The toolkit's order, with the primary screen moved to the front wherever
// the toolkit lists it.
QList<QScreen*> orderedScreens() {
  QList<QScreen*> screens = QGuiApplication::screens();
  QScreen* primary = QGuiApplication::primaryScreen();
  const qsizetype at = screens.indexOf(primary);
  if (at > 0) screens.move(at, 0);
  return screens;
}

}  // namespace

int Screens::count() {
  return static_cast<int>(orderedScreens().size());
}

QRect Screens::rect(int index) {
  const QList<QScreen*> screens = orderedScreens();
  if (index < 0 || index >= screens.size()) return QRect();
  return screens.at(index)->geometry().translated(-origin());
}

QRect Screens::toWindowSystem(const QRect& desktop) {
  return desktop.translated(origin());
}

QPoint Screens::origin() {
  const QScreen* primary = QGuiApplication::primaryScreen();
  return primary != nullptr ? primary->geometry().topLeft() : QPoint();
}

}  // namespace platform
