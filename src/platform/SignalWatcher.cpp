#include "platform/SignalWatcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

namespace platform {

namespace {

// The pipe's write end, for the handler; -1 while no watcher exists.
std::atomic<int> writeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read inside a signal handler");

// The one watcher (event-loop thread only).
SignalWatcher* current = nullptr;

extern "C" void onSignal(int signalNumber) {
  // Only async-signal-safe calls here. A full pipe drops the byte: a report
  // of the same kind is already waiting.
  const int savedErrno = errno;
  const int fd = writeFd.load();
  if (fd >= 0) {
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
  }
  errno = savedErrno;
}

}  // namespace

SignalWatcher::SignalWatcher(const QList<int>& signalNumbers, QObject* parent) : QObject(parent) {
  current = this;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;  // nothing caught: the default stays
  readFd_ = fds[0];
  writeFd.store(fds[1]);
  notifier_ = new QSocketNotifier(readFd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &SignalWatcher::readPending);
  for (const int number : signalNumbers) {
    // A signal the process was started with ignored stays ignored: whoever
    // started it so (nohup, a background job) asked for it to run on.
    struct sigaction current = {};
    if (::sigaction(number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls elsewhere in the program resume by themselves.
    action.sa_flags = SA_RESTART;
    struct sigaction former = {};
    if (::sigaction(number, &action, &former) != 0) continue;
    signalNumbers_.append(number);
    former_.push_back(former);
  }
}

SignalWatcher::~SignalWatcher() {
  if (current == this) current = nullptr;
  for (qsizetype i = 0; i < signalNumbers_.size(); ++i)
    ::sigaction(signalNumbers_[i], &former_[static_cast<size_t>(i)], nullptr);
  const int fd = writeFd.exchange(-1);
  if (fd >= 0) ::close(fd);
  delete notifier_;
  notifier_ = nullptr;
  if (readFd_ >= 0) ::close(readFd_);
}

void SignalWatcher::ignoreFileSizeLimitSignal() {
  ::signal(SIGXFSZ, SIG_IGN);
}

void SignalWatcher::ignoreFromNowOn() {
  if (!current) return;
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (const int number : std::as_const(current->signalNumbers_))
    ::sigaction(number, &ignore, nullptr);
  // Nothing to give back at the end, and a report still in the pipe is
  // one that came too late.
  current->signalNumbers_.clear();
  current->former_.clear();
  if (current->notifier_) current->notifier_->setEnabled(false);
}

void SignalWatcher::readPending() {
  unsigned char numbers[64];
  ssize_t count = 0;
  while ((count = ::read(readFd_, numbers, sizeof numbers)) > 0) {
    for (ssize_t i = 0; i < count; ++i) emit received(numbers[i]);
  }
}

}  // namespace platform

#include "moc_SignalWatcher.cpp"
