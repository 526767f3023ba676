/*
 * Reads time in microseconds from a replaceable process-wide clock, which is the steady clock by
 * default.
 */
#include "platform/Clock.h"

#include <chrono>

namespace platform {

std::int64_t SteadyClock::nowUs() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {
std::shared_ptr<Clock>& installedClock() {
  static std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}
}  // namespace

std::shared_ptr<Clock> programClock() { return installedClock(); }

void setProgramClock(std::shared_ptr<Clock> clock) {
  // Installing null puts back a fresh steady clock, so microseconds() never reads through an empty
  // pointer.
  installedClock() = clock ? std::move(clock) : std::make_shared<SteadyClock>();
}

double microseconds() { return static_cast<double>(installedClock()->nowUs()); }

}  // namespace platform
