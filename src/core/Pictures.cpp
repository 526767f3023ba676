/*
 * Loads each resource picture on first use into its own function-local static cache, which the
 * PLENOVA_PICTURE macro sets up. cachedPicture looks up and reads the file only while that cache
 * is still null.
 */
#include "core/Pictures.h"

#include "platform/UserFolders.h"

namespace {

QImage cachedPicture(QImage& cache, const QString& fileName) {
  if (cache.isNull()) {
    const platform::FileRef file = platform::UserFolders::resourcesFolder().child(fileName);
    if (!file.isNone()) cache.load(file.absolutePath(), "PNG");
  }
  return cache;
}

}  // namespace

// Each expansion defines one accessor with its own cache, so no two pictures share storage.
#define PLENOVA_PICTURE(accessor, fileName)                \
  QImage accessor() {                                      \
    static QImage cache;                                   \
    return cachedPicture(cache, QStringLiteral(fileName)); \
  }

PLENOVA_PICTURE(Plenova_64x64, "Plenova_64x64.png")
PLENOVA_PICTURE(TexturedBackground, "TexturedBackground.png")
PLENOVA_PICTURE(PosterOverlay, "PosterOverlay.png")
PLENOVA_PICTURE(OffsetArrows, "OffsetArrows.png")
PLENOVA_PICTURE(toolbaropen, "toolbar-open.png")
PLENOVA_PICTURE(toolbarplay, "toolbar-play.png")
PLENOVA_PICTURE(toolbarsave, "toolbar-save.png")
