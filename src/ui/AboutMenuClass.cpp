/*
 * A menu action with the About role that opens the single About window as a sheet.
 */
#include "ui/AboutMenuClass.h"

#include "ui/About.h"

AboutMenuClass::AboutMenuClass(QObject* parent) : QAction(parent) {
  setMenuRole(QAction::AboutRole);
  connect(this, &QAction::triggered, this, [this] { Event_Action(); });
}

void AboutMenuClass::Event_Action() {
  About::instance()->showAsSheet();
}
