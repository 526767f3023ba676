#include "platform/Shell.h"

#include <signal.h>

#include <QProcess>

namespace platform {

namespace {
QString& computerNameCommandOverride() {
  static QString command;
  return command;
}
}  // namespace

ShellResult Shell::run(const QString& command) {
  ShellResult result;
  QProcess process;
  startClean(process);
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
  if (!process.waitForStarted(-1)) return result;
  process.closeWriteChannel();
  process.waitForFinished(-1);
  result.output = process.readAllStandardOutput();
  if (process.exitStatus() == QProcess::NormalExit) result.exitCode = process.exitCode();
  return result;
}

// Linux has no "ComputerName" setting; the host name stands in for it. Like
// the command it replaces, its output is used whole, so the name keeps the
// trailing line break that "hostname" prints.
QString Shell::computerNameCommand() {
  if (!computerNameCommandOverride().isEmpty()) return computerNameCommandOverride();
  return QStringLiteral("hostname");
}

void Shell::startClean(QProcess& process) {
  // Runs in the child between fork and exec: async-signal-safe calls only.
  process.setChildProcessModifier([] {
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    // SIGKILL, SIGSTOP and the C library's own signals refuse; nothing else does.
    for (int number = 1; number < NSIG; ++number) ::sigaction(number, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
  });
}

void Shell::overrideComputerNameCommand(const QString& command) {
  computerNameCommandOverride() = command;
}

}  // namespace platform
