/*
 * Walks the drag's addresses in order and keeps only the local files whose names pass the filter.
 */
#include "platform/DragItem.h"

#include <QMimeData>
#include <QUrl>

#include "platform/FileTypes.h"

namespace platform {

DragItem DragItem::fromMimeData(const QMimeData* data, const QString& filter) {
  DragItem item;
  if (!data || !data->hasUrls()) return item;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const FileRef file = FileRef::fromAbsolutePath(url.toLocalFile());
    // An address whose local path is empty or relative becomes none and is dropped here.
    if (file.isNone() || !FileTypeRegistry::matches(filter, file.name())) continue;
    item.files_.append(file);
  }
  return item;
}

}  // namespace platform
