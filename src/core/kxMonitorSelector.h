// One attached display: its settings record (rectangle on the desktop, chosen
// video, sound flag, poster) and, at the same time, its tile in the main
// window's display map. GUI thread only.
#pragma once

#include <QImage>
#include <QWidget>

#include "platform/FileRef.h"

class kxMonitorSelector : public QWidget {
  Q_OBJECT
 public:
  explicit kxMonitorSelector(QWidget* parent = nullptr);

  qint32 DisplayNumber = 0;
  QImage PosterImage;  // null: none
  qint32 RealHeight = 0;
  qint32 RealLeft = 0;
  qint32 RealTop = 0;
  qint32 RealWidth = 0;
  platform::FileRef SelectedMovie;  // none: no video
  bool Audio = true;

  QWidget* Canvas1() const;
  // The tile's look and behaviour (painting, drops, contextual menu) live in
  // the .cpp; other classes use only the fields above and the geometry.
};
