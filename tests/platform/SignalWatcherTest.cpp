// The requests to end the process arrive as reports on the event loop, the
// process lives on, the former handling comes back with the watcher unless
// the process is ending, and a write past the file-size limit is an error the
// writer sees.
#include <sys/resource.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

#include "platform/SignalWatcher.h"

using platform::SignalWatcher;

namespace {

volatile sig_atomic_t formerHandlerRan = 0;
extern "C" void formerHandler(int) {
  formerHandlerRan = 1;
}

}  // namespace

class SignalWatcherTest : public QObject {
  Q_OBJECT

 private slots:
  void aSignalIsReportedOnTheEventLoop_data() {
    QTest::addColumn<int>("number");
    QTest::newRow("SIGTERM: shutdown, logout, kill") << int(SIGTERM);
    QTest::newRow("SIGINT: Ctrl+C in a terminal") << int(SIGINT);
    QTest::newRow("SIGHUP: the terminal closes") << int(SIGHUP);
  }
  void aSignalIsReportedOnTheEventLoop() {
    QFETCH(int, number);
    std::signal(number, SIG_DFL);  // a test run in the background starts with SIGINT ignored
    SignalWatcher watcher({SIGTERM, SIGINT, SIGHUP});
    QSignalSpy spy(&watcher, &SignalWatcher::received);
    QCOMPARE(::raise(number), 0);
    // Nothing is reported from inside the handler: only the event loop does.
    QCOMPARE(spy.count(), 0);
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), number);
  }

  void theFormerHandlingComesBack() {
    std::signal(SIGHUP, formerHandler);
    {
      SignalWatcher watcher({SIGHUP});
      QSignalSpy spy(&watcher, &SignalWatcher::received);
      ::raise(SIGHUP);
      QVERIFY(spy.wait(5000));
      QCOMPARE(formerHandlerRan, 0);
    }
    ::raise(SIGHUP);
    QCOMPARE(formerHandlerRan, 1);
    std::signal(SIGHUP, SIG_DFL);
  }

  // A process on its way out: a second request must not end it otherwise,
  // neither while the watcher lives nor once it is gone.
  void ignoredFromNowOnStaysIgnoredAfterTheWatcher() {
    std::signal(SIGTERM, SIG_DFL);
    {
      SignalWatcher watcher({SIGTERM});
      QSignalSpy spy(&watcher, &SignalWatcher::received);
      SignalWatcher::ignoreFromNowOn();
      QCOMPARE(::raise(SIGTERM), 0);
      QVERIFY(!spy.wait(300));
    }
    // With the default action back this would end the test with 143.
    QCOMPARE(::raise(SIGTERM), 0);
    struct sigaction now = {};
    QCOMPARE(::sigaction(SIGTERM, nullptr, &now), 0);
    QVERIFY(now.sa_handler == SIG_IGN);
    std::signal(SIGTERM, SIG_DFL);
    // A later watcher catches the signal again.
    SignalWatcher watcher({SIGTERM});
    QSignalSpy spy(&watcher, &SignalWatcher::received);
    QCOMPARE(::raise(SIGTERM), 0);
    QVERIFY(spy.wait(5000));
  }

  // nohup, a background job: the starter asked for the process to run on.
  void aSignalStartedIgnoredStaysIgnored() {
    std::signal(SIGHUP, SIG_IGN);
    SignalWatcher watcher({SIGHUP});
    QSignalSpy spy(&watcher, &SignalWatcher::received);
    ::raise(SIGHUP);
    QVERIFY(!spy.wait(300));
    std::signal(SIGHUP, SIG_DFL);
  }

  void aWritePastTheFileSizeLimitFails() {
    SignalWatcher::ignoreFileSizeLimitSignal();
    QTemporaryDir scratch;
    QFile file(scratch.filePath("big"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    rlimit old{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit tight = old;
    tight.rlim_cur = 16;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    const qint64 first = file.write(QByteArray(32, 'x'));   // up to the limit
    const qint64 second = file.write(QByteArray(32, 'x'));  // past it: an error
    ::setrlimit(RLIMIT_FSIZE, &old);
    QCOMPARE(first, 16);
    QCOMPARE(second, -1);
  }
};

QTEST_MAIN(SignalWatcherTest)
#include "SignalWatcherTest.moc"
