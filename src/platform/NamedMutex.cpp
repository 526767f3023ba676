#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include <QFile>
#include <QUrl>

#include "platform/UserFolders.h"

namespace platform {

namespace {

// Percent-encoding keeps distinct names distinct and never yields a "/".
QString lockFileName(const QString& name) {
  return QString::fromLatin1(QUrl::toPercentEncoding(name)) + QStringLiteral(".lock");
}

}  // namespace

NamedMutex::NamedMutex(const QString& name) {
  // The private temporary folder is the user's runtime folder when there is
  // one; another user can neither plant nor hold our lock file there.
  const FileRef folder = UserFolders::privateTemporary();
  if (folder.isNone()) {
    folderPath_ = UserFolders::privateTemporaryLocation();
  } else {
    folderPath_ = folder.absolutePath();
    path_ = folder.child(lockFileName(name)).absolutePath();
  }
}

NamedMutex::~NamedMutex() {
  if (fd_ >= 0) ::close(fd_);  // closing the file drops the lock
}

bool NamedMutex::tryLock() {
  if (fd_ >= 0) return true;
  state_ = State::Unavailable;
  if (path_.isEmpty()) return false;
  const int fd =
      ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Only a lock held elsewhere means another holder; any other error
    // says nothing about one.
    if (errno == EWOULDBLOCK) state_ = State::HeldElsewhere;
    ::close(fd);
    return false;
  }
  fd_ = fd;
  state_ = State::Locked;
  return true;
}

}  // namespace platform
