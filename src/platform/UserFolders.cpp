/*
 * Gives the user's folders, and each getter first returns a location set by a test through the
 * override functions, if there is one. Those overrides live in one function-static Overrides
 * shared by all getters, and a none FileRef there means no override is set. privateTemporary()
 * prefers XDG_RUNTIME_DIR when it is an absolute path to a private folder. Otherwise it falls back
 * to a per-user folder in the system temporary folder, creating it if needed and checking it.
 * privateTemporaryLocation() works out the same path without creating anything.
 */
#include "platform/UserFolders.h"

#include <sys/stat.h>

#include <unistd.h>
#include <cerrno>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace platform {

namespace {

struct Overrides {
  FileRef applicationData, documents, privateTemporary, resourcesFolder;
};

// Built on first use and kept for the rest of the process.
Overrides& overrides() {
  static Overrides o;
  return o;
}

// A real folder (not a link) owned by us with no access for anyone else.
bool isPrivateFolder(const QString& path) {
  struct stat st;
  // lstat rather than stat, so a link that points to a private folder fails the S_ISDIR test. Only
  // the 0777 bits are compared: 0755 fails, while 0700 passes, with or without the sticky bit.
  if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700;
}

QString sharedTemporaryPath() {
  // For example /tmp/plenova-1000 when the temporary folder is /tmp and the effective user id is
  // 1000.
  return QDir::tempPath() + QStringLiteral("/plenova-") + QString::number(::geteuid());
}

QString usableRuntimeFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  // An unset, relative or non-private runtime folder gives an empty string, which makes callers
  // use the fallback.
  return QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime) ? runtime : QString();
}

// Our folder in the shared temporary folder. The name is predictable, so
// another user may have planted something there first: a link, a file or a
// folder of theirs is refused, never used.
FileRef sharedTemporaryFallback() {
  const QString path = sharedTemporaryPath();
  const QByteArray native = QFile::encodeName(path);
  // EEXIST is tolerated because whatever already exists, even a link, is checked by the lstat
  // below.
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return FileRef();
  struct stat st;
  if (::lstat(native.constData(), &st) != 0) return FileRef();
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return FileRef();
  // mkdir's mode is reduced by the umask, so a folder of ours with looser bits is tightened to
  // 0700 here.
  if ((st.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0) return FileRef();
  return FileRef::fromAbsolutePath(path);
}

FileRef standardLocation(QStandardPaths::StandardLocation location) {
  return FileRef::fromAbsolutePath(QStandardPaths::writableLocation(location));
}

}  // namespace

FileRef UserFolders::applicationData() {
  if (!overrides().applicationData.isNone()) return overrides().applicationData;
  return standardLocation(QStandardPaths::GenericDataLocation);
}

FileRef UserFolders::documents() {
  if (!overrides().documents.isNone()) return overrides().documents;
  return standardLocation(QStandardPaths::DocumentsLocation);
}

FileRef UserFolders::documentsOrHome() {
  const FileRef folder = documents();
  // A Documents folder that is configured but not yet created falls back to the home folder.
  if (!folder.isNone() && folder.isFolder()) return folder;
  return FileRef::fromAbsolutePath(QDir::homePath());
}

FileRef UserFolders::privateTemporary() {
  if (!overrides().privateTemporary.isNone()) return overrides().privateTemporary;
  const QString runtime = usableRuntimeFolder();
  if (!runtime.isEmpty()) return FileRef::fromAbsolutePath(runtime);
  return sharedTemporaryFallback();
}

QString UserFolders::privateTemporaryLocation() {
  if (!overrides().privateTemporary.isNone()) return overrides().privateTemporary.absolutePath();
  const QString runtime = usableRuntimeFolder();
  return runtime.isEmpty() ? sharedTemporaryPath() : runtime;
}

bool UserFolders::isPrivateFolder(const QString& path) {
  return platform::isPrivateFolder(path);
}

FileRef UserFolders::executableFolder() {
  return FileRef::fromAbsolutePath(QCoreApplication::applicationDirPath());
}

FileRef UserFolders::resourcesFolder() {
  if (!overrides().resourcesFolder.isNone()) return overrides().resourcesFolder;
  // For example, an executable in /opt/app/bin gives /opt/app/Resources.
  const FileRef parent = executableFolder().parent();
  return parent.child(QStringLiteral("Resources"));
}

// Passing a none FileRef removes the override, so the getter goes back to its real lookup.
void UserFolders::overrideApplicationData(const FileRef& folder) {
  overrides().applicationData = folder;
}
void UserFolders::overrideDocuments(const FileRef& folder) {
  overrides().documents = folder;
}
void UserFolders::overridePrivateTemporary(const FileRef& folder) {
  overrides().privateTemporary = folder;
}
void UserFolders::overrideResourcesFolder(const FileRef& folder) {
  overrides().resourcesFolder = folder;
}

}  // namespace platform
