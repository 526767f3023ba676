// The user's folders and the application bundle's locations.
#pragma once

#include "platform/FileRef.h"

namespace platform {

class UserFolders {
 public:
  // XDG data home (QStandardPaths::GenericDataLocation).
  static FileRef applicationData();
  static FileRef documents();
  // Where the open and save dialogs start: Documents when that folder
  // exists (a fresh account may have none), else the home folder.
  static FileRef documentsOrHome();
  // A private per-user folder for temporary files: the user's runtime folder
  // when it is ours with mode 0700, else a folder of the system temporary
  // folder with a per-user name, created with mode 0700 and checked to be a
  // real folder that we own. None when no such folder can be had.
  static FileRef privateTemporary();
  // The path privateTemporary() uses or tries, also when it gives none.
  static QString privateTemporaryLocation();
  // Whether path is a real folder (not a link) of ours that no one else may
  // enter: owned by the effective user, mode 0700.
  static bool isPrivateFolder(const QString& path);
  // Folder holding the running executable, and "Resources" beside it.
  static FileRef executableFolder();
  static FileRef resourcesFolder();

  // Test seams: replace a location (none restores the real one).
  static void overrideApplicationData(const FileRef& folder);
  static void overrideDocuments(const FileRef& folder);
  static void overridePrivateTemporary(const FileRef& folder);
  static void overrideResourcesFolder(const FileRef& folder);
};

}  // namespace platform
