// A thread that runs only between events of the event loop: a step function
// driven by the event loop, never an OS thread. Event-loop thread only.
//
// Its body is a step function returning true while it has more to do. run()
// makes a fresh body and schedules its first step; every step ends by giving
// way to the event loop; kill() drops the pending step. yieldPoint(), called
// once per pass by long loops, lets pending steps of cooperative threads run.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

namespace platform {

class CooperativeThread : public QObject {
  Q_OBJECT
 public:
  using Step = std::function<bool()>;  // true: call me again
  using Body = std::function<Step()>;  // makes the step of one run

  explicit CooperativeThread(QObject* parent = nullptr);
  ~CooperativeThread() override;

  void setBody(Body body) { body_ = std::move(body); }
  void run();   // kills a running body, then starts a fresh one
  void kill();  // drops the pending step
  bool isRunning() const { return static_cast<bool>(step_); }

  // Runs one pending step of every running cooperative thread (the
  // threads' chance to run inside a long loop of the event-loop thread).
  static void runPendingSteps();

 private:
  void stepOnce();
  Body body_;
  // Shared so that a step killed or replaced from inside itself stays alive
  // until it returns.
  std::shared_ptr<Step> step_;
  QTimer timer_;
  bool inStep_ = false;
  quint64 runSerial_ = 0;  // changes with every run() and kill()
};

// A yield point: pending steps of the cooperative threads may run here.
// Events of the event loop are not handled, so the state a loop works on
// cannot be closed under it.
void yieldPoint();

}  // namespace platform
