// The application's one menu bar: File, Edit, Presentation and Help (with its
// Social submenu). Created on first use at start-up, before the main window,
// which then shows this same instance at its top. Items, menus and separators
// are found by name. The bar itself only builds the tree; the main window binds
// the commands to their handlers, the quit item quits (its Ctrl+Q in every
// window of the program but an application-modal one), the About item opens
// the About window, and the Edit items edit a focused text field.
// Event-loop thread only.
#pragma once

#include <QMenuBar>

class QAction;
class QMenu;

class MenuBar1 : public QMenuBar {
  Q_OBJECT
 public:
  // The one instance; created (and built) on the first call.
  static MenuBar1* instance();

  // The menu, submenu, item or separator of that name (an item's action; a
  // menu's own action for menus); null when there is none.
  QAction* item(const QString& name) const;
  QMenu* menu(const QString& name) const;

  // Every item in the bar, depth first in menu order, menus before their items.
  QList<QAction*> allItems() const;

 private:
  MenuBar1();
  void Constructor();
  void Untitled0();  // File
  void Untitled1();  // Edit
  void Untitled2();  // Presentation
  void Untitled3();  // Help
};
