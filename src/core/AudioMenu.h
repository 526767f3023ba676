// The "Audio" item of a display tile's contextual menu: its check mark shows
// whether the target display plays sound when the menu is built, and choosing
// it switches that setting. Lives only while its menu is shown. GUI thread only.
#pragma once

#include <QAction>

class AudioMenu : public QAction {
  Q_OBJECT
 public:
  AudioMenu(const QString& text, QObject* parent);

  qint32 DisplayNumber = 0;  // index of the target tile in Module1::TheDisplayArray

  // Runs when the operator chooses the item; returns false (not handled on).
  // Reads the check mark as the operator saw it.
  bool Event_Action();
};
