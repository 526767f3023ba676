// Running a shell command, and this computer's name.
#pragma once

#include <QByteArray>
#include <QString>

class QProcess;

namespace platform {

struct ShellResult {
  int exitCode = -1;  // -1 when the command could not run
  QByteArray output;  // standard output, unchanged
};

class Shell {
 public:
  // Runs the command with /bin/sh -c and waits for it.
  static ShellResult run(const QString& command);
  // The command that prints this computer's name. On Linux "hostname"; its
  // whole output is the name, trailing line break included.
  static QString computerNameCommand();
  static void overrideComputerNameCommand(const QString& command);  // test seam

  // The program the process starts gets the default handling of every signal
  // and blocks none, whatever this program set for itself (it ignores
  // SIGXFSZ, and a starter may have left others ignored or blocked): the
  // browser and the commands we start behave as they would from the desktop.
  // Call before the process starts.
  static void startClean(QProcess& process);
};

}  // namespace platform
