// Builds one named file type into a file-type set's member. Event-loop
// thread only.
#pragma once

#include <QString>
#include <memory>

#include "platform/FileTypes.h"

namespace FileTypeBuilder {

// A fresh type replaces (and so unregisters) the member's earlier one; the
// four values are set in this order, then the type is registered, so it is
// registered only with its final values.
inline void build(std::unique_ptr<platform::FileType>& member, const QString& name,
                  const QString& extensions, const QString& macType, const QString& macCreator) {
  member = std::make_unique<platform::FileType>();
  member->setName(name);
  member->setExtensions(extensions);
  member->setMacType(macType);
  member->setMacCreator(macCreator);
  member->registerType();
}

}  // namespace FileTypeBuilder
