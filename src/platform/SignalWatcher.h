// Turns the operating system's requests to end the process (SIGTERM at a
// shutdown or logout, SIGINT, SIGHUP when the terminal goes) into a Qt signal
// on the event-loop thread. The handler itself only writes the signal's
// number into a pipe, which is all that is safe there; a socket notifier
// reads it on the next turn of the event loop. At most one watcher exists at
// a time (the handler has no object to reach). Create, use and destroy it on
// the event-loop thread.
//
// A process on its way out ignores further requests: ignoreFromNowOn() makes
// the watched signals ignored for the rest of the process, so that a second
// SIGTERM during the shut-down (a session manager repeating itself) cannot
// turn an orderly end into a killed one.
#pragma once

#include <signal.h>

#include <QList>
#include <QObject>
#include <vector>

class QSocketNotifier;

namespace platform {

class SignalWatcher : public QObject {
  Q_OBJECT
 public:
  // Catches the given signals from now on, except those the process was
  // started with ignored; a signal that arrives before the event loop runs is
  // reported once it does.
  explicit SignalWatcher(const QList<int>& signalNumbers, QObject* parent = nullptr);
  // Gives the signals back their former handling, unless they are ignored
  // from now on.
  ~SignalWatcher() override;
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  // A write past the process's file-size limit (RLIMIT_FSIZE) then fails with
  // an error the writer sees, instead of SIGXFSZ ending the process.
  static void ignoreFileSizeLimitSignal();

  // The signals of the watcher that exists are ignored from now on, also
  // after it is gone, and no further one is reported. Without a watcher it
  // does nothing.
  static void ignoreFromNowOn();

 signals:
  // One report per signal delivered (two quick deliveries of the same signal
  // may be reported once).
  void received(int signalNumber);

 private:
  void readPending();

  QList<int> signalNumbers_;
  std::vector<struct sigaction> former_;  // parallel to signalNumbers_
  int readFd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace platform
