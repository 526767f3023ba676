// A named, system-wide mutex with a non-blocking try-lock. A crashed holder
// cannot leave it locked: the lock is an flock on a file in the user's
// runtime folder, which the kernel drops with the process.
#pragma once

#include <QString>

namespace platform {

class NamedMutex {
 public:
  explicit NamedMutex(const QString& name);
  ~NamedMutex();  // releases the lock if held
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  bool tryLock();
  bool isLocked() const { return fd_ >= 0; }

 private:
  QString path_;
  int fd_ = -1;
};

}  // namespace platform
