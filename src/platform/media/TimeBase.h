// A player's time base: position = p0 + (now - t0) while playing, read from
// an injectable clock; wrapped into [0, duration) when looping, held at the
// duration when not. Writing the position rebases it at once and starts a new
// seek serial; frames decoded for an older serial are stale.
// Any thread (one mutex guards every field).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/Clock.h"

namespace media {

class TimeBase {
 public:
  struct Snapshot {
    std::uint64_t serial = 0;
    // Seconds since the start of the loop in which the last seek landed: the
    // frames of loop n are stamped n x duration + their movie time, so this
    // keeps rising across loops.
    double unwrappedSeconds = 0;
    double positionSeconds = 0;  // within [0, duration]
    bool playing = false;
    bool ended = false;  // not looping, playing and the end reached
  };

  explicit TimeBase(std::shared_ptr<platform::Clock> clock) : clock_(std::move(clock)) {}

  // A new movie: stopped at 0, new serial.
  void reset(double durationSeconds);
  void setLooping(bool looping);
  bool looping() const;
  double durationSeconds() const;

  // Returns false when already playing.
  bool play();
  // Returns false when not playing.
  bool stop();
  // Returns the new serial (the position written, normalised).
  std::uint64_t setPosition(double seconds, double* normalised);

  Snapshot snapshot() const;
  double position() const { return snapshot().positionSeconds; }
  std::int64_t nowUs() const { return clock_->nowUs(); }

 private:
  double rawLocked(std::int64_t nowUs) const;
  double normaliseLocked(double seconds) const;

  std::shared_ptr<platform::Clock> clock_;
  mutable std::mutex mutex_;  // guards every field below
  double durationSeconds_ = 0;
  bool looping_ = false;
  bool playing_ = false;
  double p0Seconds_ = 0;  // unwrapped position at t0Us_
  std::int64_t t0Us_ = 0;
  std::uint64_t serial_ = 1;
};

}  // namespace media
