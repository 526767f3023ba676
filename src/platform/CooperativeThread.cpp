#include "platform/CooperativeThread.h"

#include <QList>
#include <QPointer>

namespace platform {

namespace {
// Live threads in creation order, so that a yield point serves each once.
QList<CooperativeThread*>& liveThreads() {
  static QList<CooperativeThread*> threads;
  return threads;
}
}  // namespace

CooperativeThread::CooperativeThread(QObject* parent) : QObject(parent) {
  // A zero-period timer fires once per turn of the event loop: one step per
  // turn, with the loop's events handled between steps.
  timer_.setInterval(0);
  connect(&timer_, &QTimer::timeout, this, &CooperativeThread::stepOnce);
  liveThreads().append(this);
}

CooperativeThread::~CooperativeThread() {
  liveThreads().removeOne(this);
  timer_.stop();
}

void CooperativeThread::run() {
  kill();
  if (!body_) return;
  Step step = body_();
  if (!step) return;
  step_ = std::make_shared<Step>(std::move(step));
  timer_.start();
}

void CooperativeThread::kill() {
  ++runSerial_;
  step_.reset();
  timer_.stop();
}

void CooperativeThread::stepOnce() {
  if (inStep_ || !step_) return;  // a step is never entered twice
  const std::shared_ptr<Step> step = step_;
  const quint64 serial = runSerial_;
  QPointer<CooperativeThread> self(this);
  inStep_ = true;
  const bool more = (*step)();
  if (!self) return;  // the step's work destroyed its own thread
  inStep_ = false;
  if (serial != runSerial_) return;  // killed or run afresh by the step
  if (!more) {
    step_.reset();
    timer_.stop();
  }
}

void CooperativeThread::runPendingSteps() {
  QList<QPointer<CooperativeThread>> threads;
  for (CooperativeThread* thread : liveThreads()) threads.append(thread);
  for (const QPointer<CooperativeThread>& thread : threads)
    if (thread && thread->isRunning()) thread->stepOnce();
}

void yieldPoint() {
  CooperativeThread::runPendingSteps();
}

}  // namespace platform

// Compiled here rather than with the library's other generated code, so
// that linking the thread pulls in nothing else.
#include "moc_CooperativeThread.cpp"
