// The Help menu's "About Plenova" item: its own action opens the About window
// over the main window. Event-loop thread only.
#pragma once

#include <QAction>

class AboutMenuClass : public QAction {
  Q_OBJECT
 public:
  explicit AboutMenuClass(QObject* parent = nullptr);

  void Event_Action();
};
