// The preset file type and its filter text All(). Event-loop thread only.
#pragma once

#include <QString>
#include <memory>

#include "platform/FileTypes.h"

namespace PresetFiles {

inline std::unique_ptr<platform::FileType> pPNV;

// Builds and registers the type (again, replacing an earlier one).
void _Initialize();
// "application/pnv;"
QString All();
// What the file dialogs call these files: "Plenova presets".
QString FilterName();
// Releases the types, which withdraws their registrations (at the end of
// the program, while the registry still exists).
void _Release();

}  // namespace PresetFiles
