// Bringing a window of the program to the operator's attention when
// something the operator did elsewhere concerns it. Event-loop thread only.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <optional>

class QWidget;

namespace platform {

class WindowActivation {
 public:
  // Restores the window if it was minimised, puts it above the other
  // windows and gives it the keyboard focus. startupId is the startup
  // notification id of the desktop's launch that asked for it (a second
  // start's DESKTOP_STARTUP_ID), if any: a window manager that prevents
  // focus stealing lets a window come forward only as of a user action
  // later than the one the operator took last, and the launch's id carries
  // the time of the action that launched it, whereas the program's own
  // last time is that of the last event it saw, before the operator went
  // to another program.
  static void bringToFront(QWidget* window, const QByteArray& startupId = {});

  // Tells the desktop that the launches with these startup notification
  // ids are done, so that their busy pointer and taskbar entry end.
  static void endLaunches(const QByteArrayList& startupIds);

  // The X server time at which the launch was asked for, as launchers put
  // it into the id ("..._TIME<milliseconds>"), or none when the id carries
  // no usable time.
  static std::optional<quint32> launchTime(const QByteArray& startupId);
};

}  // namespace platform
