// The pictures of the bundle's resources folder. Each accessor returns its
// picture, or a null image while the file is missing or unreadable; a miss is
// not cached, so the next call tries the file again. Event-loop thread only.
#pragma once

#include <QImage>

QImage Plenova_64x64();
QImage TexturedBackground();
QImage PosterOverlay();
QImage OffsetArrows();
QImage toolbaropen();
QImage toolbarplay();
QImage toolbarsave();
