// A named, system-wide mutex with a non-blocking try-lock. A crashed holder
// cannot leave it locked: the lock is an flock on a file in the user's
// runtime folder, which the kernel drops with the process.
#pragma once

#include <QString>

namespace platform {

class NamedMutex {
 public:
  // Where the last tryLock left it. HeldElsewhere: another holder has it.
  // Unavailable: the lock could not be taken for any other reason (the
  // folder or the lock file could not be created or opened), so nothing
  // tells whether another holder exists.
  enum class State { Unlocked, Locked, HeldElsewhere, Unavailable };

  explicit NamedMutex(const QString& name);
  ~NamedMutex();  // releases the lock if held
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  bool tryLock();
  bool isLocked() const { return fd_ >= 0; }
  State state() const { return state_; }
  // The folder that holds (or would hold) the lock file.
  const QString& folderPath() const { return folderPath_; }

 private:
  QString folderPath_;
  QString path_;  // empty when the folder could not be had
  int fd_ = -1;
  State state_ = State::Unlocked;
};

}  // namespace platform
