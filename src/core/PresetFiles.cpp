/*
 * Builds, registers and releases the single preset file type, and gives its dialog filter text and
 * name.
 */
#include "core/PresetFiles.h"

#include "core/FileTypeBuilder.h"

namespace PresetFiles {

void _Initialize() {
  FileTypeBuilder::build(pPNV, "application/pnv", ".pnv", "PNV", "fpnv");
}

void _Release() {
  pPNV.reset();
}

QString All() {
  return QStringLiteral("application/pnv;");
}

QString FilterName() {
  return QStringLiteral("Plenova presets");
}

}  // namespace PresetFiles
