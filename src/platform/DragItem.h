// What a drop target is handed: the local files of a drag that pass its
// file-type filter, in the order they were dragged. Anything else a drag may
// carry (text, pictures, remote addresses, files of other types) is not part
// of it. Any thread; no shared state.
#pragma once

#include <QList>
#include <QString>

#include "platform/FileRef.h"

class QMimeData;

namespace platform {

class DragItem {
 public:
  DragItem() = default;
  // The files of data (its list of addresses) that pass filter, a file-type
  // filter text such as "video/mp4;video/mpeg;" (see FileTypeRegistry).
  static DragItem fromMimeData(const QMimeData* data, const QString& filter);

  // Whether the item carries a file, and its first file (none without one).
  bool carriesFile() const { return !files_.isEmpty(); }
  FileRef file() const { return files_.value(0); }
  QList<FileRef> files() const { return files_; }

 private:
  QList<FileRef> files_;
};

}  // namespace platform
