// Cooperative threads: steps run between events of the event loop, kill()
// drops the pending step, yield points let running threads advance.
#include <QtTest>
#include <memory>

#include "platform/CooperativeThread.h"

using platform::CooperativeThread;

namespace {
// A body of `steps` steps that records each step it runs.
CooperativeThread::Body countingBody(QList<int>* log, int steps) {
  return [log, steps] {
    auto next = std::make_shared<int>(0);
    return [log, steps, next]() {
      log->append((*next)++);
      return *next < steps;
    };
  };
}
}  // namespace

class CooperativeThreadTest : public QObject {
  Q_OBJECT

 private slots:
  void runsOneStepPerTurnOfTheEventLoop() {
    QList<int> log;
    CooperativeThread thread;
    thread.setBody(countingBody(&log, 5));
    thread.run();
    QVERIFY(thread.isRunning());
    QVERIFY(log.isEmpty());  // run() only schedules the first step
    QCoreApplication::processEvents();
    QCOMPARE(log.size(), 1);
    QTRY_VERIFY(!thread.isRunning());
    QCOMPARE(log, QList<int>({0, 1, 2, 3, 4}));
    QTest::qWait(20);
    QCOMPARE(log.size(), 5);  // nothing after the last step
  }

  void killStopsAndRunRestartsFromTheFirstStep() {
    QList<int> log;
    CooperativeThread thread;
    thread.setBody(countingBody(&log, 100));
    thread.run();
    QTRY_VERIFY(log.size() >= 3);
    thread.kill();
    QVERIFY(!thread.isRunning());
    const int stoppedAt = static_cast<int>(log.size());
    QTest::qWait(20);
    QCOMPARE(log.size(), stoppedAt);
    thread.run();
    QTRY_VERIFY(log.size() > stoppedAt);
    QCOMPARE(log.at(stoppedAt), 0);
    thread.kill();
  }

  void runWhileRunningStartsAfresh() {
    QList<int> log;
    CooperativeThread thread;
    thread.setBody(countingBody(&log, 3));
    thread.run();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    thread.run();
    QTRY_VERIFY(!thread.isRunning());
    QCOMPARE(log, QList<int>({0, 1, 0, 1, 2}));
  }

  void killFromInsideItsOwnStep() {
    CooperativeThread thread;
    int steps = 0;
    thread.setBody([&] {
      return [&]() {
        ++steps;
        if (steps == 2) thread.kill();
        return true;
      };
    });
    thread.run();
    QTRY_COMPARE(steps, 2);
    QVERIFY(!thread.isRunning());
    QTest::qWait(20);
    QCOMPARE(steps, 2);
  }

  void runFromInsideItsOwnStep() {
    CooperativeThread thread;
    int bodies = 0, steps = 0;
    thread.setBody([&] {
      const int body = ++bodies;
      return [&, body]() {
        ++steps;
        if (body == 1) thread.run();  // the first run restarts itself once
        return body == 1;
      };
    });
    thread.run();
    QTRY_VERIFY(!thread.isRunning());
    QCOMPARE(bodies, 2);
    QCOMPARE(steps, 2);
  }

  void yieldPointAdvancesRunningThreadsOnce() {
    QList<int> a, b;
    CooperativeThread first, second, idle;
    first.setBody(countingBody(&a, 10));
    second.setBody(countingBody(&b, 10));
    idle.setBody(countingBody(nullptr, 1));  // never run
    first.run();
    second.run();
    // A long loop of the event-loop thread: no events are handled, yet the
    // threads advance one step per pass.
    for (int pass = 0; pass < 4; ++pass) platform::yieldPoint();
    QCOMPARE(a, QList<int>({0, 1, 2, 3}));
    QCOMPARE(b, QList<int>({0, 1, 2, 3}));
    QVERIFY(!idle.isRunning());
    first.kill();
    second.kill();
  }

  void aStepNeverRunsInsideItself() {
    CooperativeThread thread;
    int depth = 0, maxDepth = 0, steps = 0;
    thread.setBody([&] {
      return [&]() {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        ++steps;
        platform::yieldPoint();  // a long loop inside the step
        --depth;
        return steps < 3;
      };
    });
    thread.run();
    QTRY_VERIFY(!thread.isRunning());
    QCOMPARE(maxDepth, 1);
    QCOMPARE(steps, 3);
  }

  void destroyingARunningThreadIsSafe() {
    QList<int> log;
    auto thread = std::make_unique<CooperativeThread>();
    thread->setBody(countingBody(&log, 100));
    thread->run();
    QCoreApplication::processEvents();
    thread.reset();
    platform::yieldPoint();
    QTest::qWait(20);
    QCOMPARE(log.size(), 1);
  }

  void destroyedByItsOwnStep() {
    // The window that owns the thread closes inside the thread's step.
    auto* owner = new QObject;
    auto* thread = new CooperativeThread(owner);
    int steps = 0;
    thread->setBody([&] {
      return [&, owner]() {
        ++steps;
        delete owner;
        return true;
      };
    });
    thread->run();
    QTRY_COMPARE(steps, 1);
    platform::yieldPoint();
    QTest::qWait(20);
    QCOMPARE(steps, 1);
  }
};

QTEST_GUILESS_MAIN(CooperativeThreadTest)
#include "CooperativeThreadTest.moc"
