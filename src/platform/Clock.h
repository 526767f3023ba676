// The microsecond clock (steady, monotonic). Replaceable for tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t nowUs() const = 0;
};

class SteadyClock final : public Clock {
 public:
  std::int64_t nowUs() const override;
};

// A clock that moves only when told to. The test moves it on its own thread
// while decode and sound threads read it, hence the atomic.
class ManualClock final : public Clock {
 public:
  std::int64_t nowUs() const override { return nowUs_.load(); }
  void setUs(std::int64_t us) { nowUs_.store(us); }
  void advanceUs(std::int64_t us) { nowUs_.fetch_add(us); }

 private:
  std::atomic<std::int64_t> nowUs_{0};
};

// The program's clock: the steady clock unless a test installs another.
std::shared_ptr<Clock> programClock();
void setProgramClock(std::shared_ptr<Clock> clock);  // null restores the steady clock
// The program clock read as a Double of microseconds.
double microseconds();

}  // namespace platform
