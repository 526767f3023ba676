// The "Open Video..." item of a display tile's contextual menu: lets the
// operator pick a video for its target tile in the open dialog. Lives only
// while its menu is shown. GUI thread only.
#pragma once

#include <QAction>

class OpenFileMenu : public QAction {
  Q_OBJECT
 public:
  OpenFileMenu(const QString& text, QObject* parent);

  qint32 DisplayNumber = 0;  // index of the target tile in Module1::TheDisplayArray

  // Runs when the operator chooses the item; returns false (not handled on).
  bool Event_Action();
};
