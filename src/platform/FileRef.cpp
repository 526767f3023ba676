/*
 * Gives a path-only reference its operations: name, child and parent work on the cleaned path
 * string, while the checks, deletion, creation and copy call lstat and the system on the encoded
 * path, so a link is seen as itself. Folder items are listed and sorted anew on each call.
 */
#include "platform/FileRef.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>

namespace platform {

namespace {

// lstat of the item itself; false when it does not exist.
bool statItem(const QString& path, struct stat* st) {
  // An empty path is a none reference and counts as absent without asking the system.
  if (path.isEmpty()) return false;
  return ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

// A folder's entry names sorted by name: hidden ones included, "." and ".."
// left out, symbolic links listed as themselves.
QStringList sortedEntries(const QString& folder) {
  QDir dir(folder);
  QStringList names = dir.entryList(
      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
  // Sorted by QString comparison, which is case-sensitive: "B" comes before "a".
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

FileRef FileRef::fromAbsolutePath(const QString& path) {
  if (path.isEmpty() || !QDir::isAbsolutePath(path)) return FileRef();
  // Cleaning drops "." and ".." steps and a trailing slash: "/a/b/../c/" becomes "/a/c", which
  // name and parent rely on.
  QString clean = QDir::cleanPath(path);
  return FileRef(clean);
}

QString FileRef::name() const {
  if (isNone()) return QString();
  const int slash = path_.lastIndexOf(QLatin1Char('/'));
  // For "/a/c" the last slash is at 2, giving "c"; for "/" the name is empty.
  return path_.mid(slash + 1);
}

FileRef FileRef::child(const QString& name) const {
  if (isNone() || name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
      name == QLatin1String(".."))
    return FileRef();
  // The root already ends in a slash, so "/" plus "x" gives "/x", not "//x".
  if (path_ == QLatin1String("/")) return FileRef(QLatin1Char('/') + name);
  return FileRef(path_ + QLatin1Char('/') + name);
}

FileRef FileRef::parent() const {
  if (isNone() || path_ == QLatin1String("/")) return FileRef();
  const int slash = path_.lastIndexOf(QLatin1Char('/'));
  // A slash only at index 0, as in "/a", means the parent is the root.
  if (slash <= 0) return FileRef(QStringLiteral("/"));
  return FileRef(path_.left(slash));
}

bool FileRef::exists() const {
  struct stat st;
  return statItem(path_, &st);
}

bool FileRef::isFolder() const {
  struct stat st;
  return statItem(path_, &st) && S_ISDIR(st.st_mode);
}

bool FileRef::isSymbolicLink() const {
  struct stat st;
  return statItem(path_, &st) && S_ISLNK(st.st_mode);
}

bool FileRef::isOwnedByCurrentUser() const {
  struct stat st;
  return statItem(path_, &st) && st.st_uid == ::geteuid();
}

bool FileRef::deleteItem() const {
  struct stat st;
  if (!statItem(path_, &st)) return false;
  const QByteArray native = QFile::encodeName(path_);
  // A link is removed as a link (unlink never follows it); only a real,
  // empty folder goes through rmdir.
  if (S_ISDIR(st.st_mode)) return ::rmdir(native.constData()) == 0;
  return ::unlink(native.constData()) == 0;
}

bool FileRef::createFolder(int mode) const {
  if (isNone()) return false;
  return ::mkdir(QFile::encodeName(path_).constData(), static_cast<mode_t>(mode)) == 0;
}

bool FileRef::copyTo(const FileRef& dest) const {
  if (isNone() || dest.isNone() || dest.exists()) return false;
  struct stat st;
  // Only a regular file is copied; a link or a folder is refused.
  if (!statItem(path_, &st) || !S_ISREG(st.st_mode)) return false;
  return QFile::copy(path_, dest.path_);
}

int FileRef::itemCount() const {
  if (!isFolder()) return 0;
  return static_cast<int>(sortedEntries(path_).size());
}

FileRef FileRef::item(int position) const {
  if (position < 1 || !isFolder()) return FileRef();
  const QStringList names = sortedEntries(path_);
  if (position > names.size()) return FileRef();
  // Position 1 is the first sorted name; each call lists the folder again, so positions shift when
  // entries change between calls.
  return child(names.at(position - 1));
}

}  // namespace platform
