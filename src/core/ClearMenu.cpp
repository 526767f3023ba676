/*
 * Ties the menu item's choice to clearing the tile at DisplayNumber and then repainting the main
 * window.
 */
#include "core/ClearMenu.h"

#include "core/Module1.h"
#include "core/kxMonitorSelector.h"
#include "ui/MainWindow.h"

ClearMenu::ClearMenu(const QString& text, QObject* parent) : QAction(text, parent) {
  connect(this, &QAction::triggered, this, [this] { Event_Action(); });
}

bool ClearMenu::Event_Action() {
  kxMonitorSelector* t = Module1::TheDisplayArray.value(DisplayNumber);
  // An index outside the array gives null from value(), so nothing happens.
  if (!t) return false;
  t->ClearVideo();
  MainWindow::instance()->update();
  return false;
}
