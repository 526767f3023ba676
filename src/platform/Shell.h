// Running a shell command, and this computer's name.
#pragma once

#include <QByteArray>
#include <QString>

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
};

}  // namespace platform
