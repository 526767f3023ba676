// A reference to a file or folder by its location; the item need not exist.
// A default-constructed reference is "none". Any thread; no shared state.
#pragma once

#include <QString>

namespace platform {

class FileRef {
 public:
  FileRef() = default;  // none
  // A reference to an absolute path; none for an empty or relative path.
  static FileRef fromAbsolutePath(const QString& path);

  bool isNone() const { return path_.isEmpty(); }
  QString absolutePath() const { return path_; }
  QString name() const;

  FileRef child(const QString& name) const;
  FileRef parent() const;

  // These look at the item itself, never through a symbolic link.
  bool exists() const;
  bool isFolder() const;
  bool isSymbolicLink() const;
  bool isOwnedByCurrentUser() const;

  // Deletes a file, a symbolic link (never its target) or an empty folder.
  bool deleteItem() const;
  bool createFolder(int mode = 0755) const;
  // Copies this file to dest (which must not exist yet).
  bool copyTo(const FileRef& dest) const;

  // A folder's items, sorted by name, numbered from 1.
  int itemCount() const;
  FileRef item(int position) const;

  bool operator==(const FileRef& other) const { return path_ == other.path_; }

 private:
  explicit FileRef(QString path) : path_(std::move(path)) {}
  QString path_;
};

}  // namespace platform
