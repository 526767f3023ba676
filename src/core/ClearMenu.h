// The "Clear" item of a display tile's contextual menu: takes the video and
// the poster away from its target tile, keeping the tile's sound setting.
// Lives only while its menu is shown. GUI thread only.
#pragma once

#include <QAction>

class ClearMenu : public QAction {
  Q_OBJECT
 public:
  ClearMenu(const QString& text, QObject* parent);

  qint32 DisplayNumber = 0;  // index of the target tile in Module1::TheDisplayArray

  // Runs when the operator chooses the item; returns false (not handled on).
  bool Event_Action();
};
