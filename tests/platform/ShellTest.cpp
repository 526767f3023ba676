// Shell commands: exit code and the whole output, unchanged, and a clean
// start for the command.
#include <pthread.h>

#include <QHostInfo>
#include <QtTest>
#include <csignal>

#include "platform/Shell.h"

using platform::Shell;

class ShellTest : public QObject {
  Q_OBJECT

 private slots:
  void run_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");
    QTest::newRow("trailing line break kept")
        << "printf 'Wall 1\\n'" << 0 << QByteArray("Wall 1\n");
    QTest::newRow("no line break") << "printf 'x'" << 0 << QByteArray("x");
    QTest::newRow("blanks and lines kept")
        << "printf '  a \\n\\nb\\n\\n'" << 0 << QByteArray("  a \n\nb\n\n");
    QTest::newRow("exit code") << "echo partial; exit 3" << 3 << QByteArray("partial\n");
    // 127 is the shell's exit code for a command it cannot find; nothing reaches standard output.
    QTest::newRow("missing command") << "no-such-command-here" << 127 << QByteArray();
    // Only standard output is collected; what goes to standard error is dropped.
    QTest::newRow("standard error is not output") << "echo err >&2" << 0 << QByteArray();
    // $$ is the shell's own pid, so the shell is killed by a signal, which run reports as -1.
    QTest::newRow("crash") << "kill -9 $$" << -1 << QByteArray();
    // 300000 zero bytes check that long output is read in full and that zero bytes do not cut it
    // short.
    QTest::newRow("large output") << "head -c 300000 /dev/zero" << 0 << QByteArray(300000, '\0');
  }
  void run() {
    QFETCH(QString, command);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);
    const platform::ShellResult result = Shell::run(command);
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.output, output);
  }

  // Whatever this program ignores or blocks for itself (SIGXFSZ, and what a
  // starter such as nohup or a background job left), the commands it runs
  // start as they would from the desktop.
  void aCommandStartsWithNoSignalIgnoredOrBlocked() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction formerXfsz = {};
    struct sigaction formerHup = {};
    // Ignores SIGXFSZ and SIGHUP and blocks SIGUSR1 in this thread, saving the former settings so
    // they can be restored.
    QCOMPARE(::sigaction(SIGXFSZ, &ignore, &formerXfsz), 0);
    QCOMPARE(::sigaction(SIGHUP, &ignore, &formerHup), 0);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigset_t formerMask;
    QCOMPARE(::pthread_sigmask(SIG_BLOCK, &blocked, &formerMask), 0);
    // In the child, /proc/self is grep's own status, so these lines show the masks the command
    // inherited.
    const platform::ShellResult result = Shell::run("grep -E '^Sig(Blk|Ign):' /proc/self/status");
    ::pthread_sigmask(SIG_SETMASK, &formerMask, nullptr);
    ::sigaction(SIGHUP, &formerHup, nullptr);
    ::sigaction(SIGXFSZ, &formerXfsz, nullptr);
    QCOMPARE(result.exitCode, 0);
    // All-zero masks mean the command started with no signal blocked or ignored.
    QCOMPARE(result.output, QByteArray("SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n"));
  }

  void computerName() {
    QCOMPARE(Shell::computerNameCommand(), QString("hostname"));
    const platform::ShellResult result = Shell::run(Shell::computerNameCommand());
    QCOMPARE(result.exitCode, 0);
    // The command's output must be the host name as QHostInfo reports it, followed by a line
    // break.
    QCOMPARE(result.output, QHostInfo::localHostName().toLocal8Bit() + "\n");
    Shell::overrideComputerNameCommand("printf 'Lobby\\n'");
    QCOMPARE(Shell::run(Shell::computerNameCommand()).output, QByteArray("Lobby\n"));
    // An empty command removes the override, and "hostname" is used again.
    Shell::overrideComputerNameCommand(QString());
    QCOMPARE(Shell::computerNameCommand(), QString("hostname"));
  }
};

QTEST_GUILESS_MAIN(ShellTest)
#include "ShellTest.moc"
