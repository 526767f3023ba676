/*
 * Passes the menu item's choice on to the tile at DisplayNumber, which shows the open dialog.
 */
#include "core/OpenFileMenu.h"

#include "core/Module1.h"
#include "core/kxMonitorSelector.h"

OpenFileMenu::OpenFileMenu(const QString& text, QObject* parent) : QAction(text, parent) {
  connect(this, &QAction::triggered, this, [this] { Event_Action(); });
}

bool OpenFileMenu::Event_Action() {
  // An out-of-range index gives null.
  if (kxMonitorSelector* t = Module1::TheDisplayArray.value(DisplayNumber)) t->OpenFolderItem();
  return false;
}
