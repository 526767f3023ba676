/*
 * Keeps a position as an unwrapped base p0Seconds_ plus the clock time since t0Us_, with one mutex
 * guarding every field. Each write rebases p0 and t0 to the current clock reading, so the position
 * does not jump. Writes that move the position or change how it wraps bump serial_. rawLocked
 * gives the unwrapped reading, and normaliseLocked and snapshot fold it into the movie's range:
 * wrapped when looping, clamped when not.
 */
#include "platform/media/TimeBase.h"

#include <algorithm>
#include <cmath>

namespace media {

void TimeBase::reset(double durationSeconds) {
  std::lock_guard lock(mutex_);
  // A non-finite or non-positive duration becomes 0, which makes every later position 0.
  durationSeconds_ = std::isfinite(durationSeconds) && durationSeconds > 0 ? durationSeconds : 0.0;
  playing_ = false;
  p0Seconds_ = 0;
  t0Us_ = clock_->nowUs();
  ++serial_;
}

void TimeBase::setLooping(bool looping) {
  std::lock_guard lock(mutex_);
  if (looping == looping_) return;
  // Keep the position the same across the change, and start a new serial: the
  // decoders plan their loops from it.
  const std::int64_t now = clock_->nowUs();
  const double raw = rawLocked(now);
  looping_ = looping;
  // Raw is read under the old mode. Example: a stopped 10 s movie at its end, switched to looping,
  // gives fmod(10, 10) = 0.
  p0Seconds_ = normaliseLocked(raw);
  t0Us_ = now;
  ++serial_;
}

bool TimeBase::looping() const {
  std::lock_guard lock(mutex_);
  return looping_;
}

double TimeBase::durationSeconds() const {
  std::lock_guard lock(mutex_);
  return durationSeconds_;
}

bool TimeBase::play() {
  std::lock_guard lock(mutex_);
  if (playing_) return false;
  if (!looping_ && durationSeconds_ > 0 && p0Seconds_ >= durationSeconds_) {
    p0Seconds_ = 0;  // a movie at its end plays again from its start
    ++serial_;
  }
  playing_ = true;
  // t0 is taken only here, so time spent stopped never counts.
  t0Us_ = clock_->nowUs();
  return true;
}

bool TimeBase::stop() {
  std::lock_guard lock(mutex_);
  if (!playing_) return false;
  const std::int64_t now = clock_->nowUs();
  p0Seconds_ = rawLocked(now);  // unwrapped, so the frames already stamped stay valid
  t0Us_ = now;
  playing_ = false;
  return true;
}

std::uint64_t TimeBase::setPosition(double seconds, double* normalised) {
  std::lock_guard lock(mutex_);
  p0Seconds_ = normaliseLocked(seconds);
  t0Us_ = clock_->nowUs();
  if (normalised) *normalised = p0Seconds_;
  return ++serial_;
}

TimeBase::Snapshot TimeBase::snapshot() const {
  std::lock_guard lock(mutex_);
  Snapshot s;
  s.serial = serial_;
  s.playing = playing_;
  const double raw = rawLocked(clock_->nowUs());
  s.unwrappedSeconds = raw;
  if (durationSeconds_ <= 0) {
    s.positionSeconds = 0;
  } else if (looping_) {
    s.positionSeconds = std::fmod(raw, durationSeconds_);
  } else {
    s.positionSeconds = std::min(raw, durationSeconds_);
    // Only a playing movie reports ended; a stopped one at its end does not.
    s.ended = playing_ && raw >= durationSeconds_;
  }
  return s;
}

double TimeBase::rawLocked(std::int64_t nowUs) const {
  double raw = p0Seconds_;
  // Example: p0 2 s, 1,500,000 µs later gives 3.5 s.
  if (playing_) raw += static_cast<double>(nowUs - t0Us_) / 1e6;
  if (!looping_ && durationSeconds_ > 0) raw = std::min(raw, durationSeconds_);
  return raw;
}

double TimeBase::normaliseLocked(double seconds) const {
  if (!std::isfinite(seconds) || durationSeconds_ <= 0) return 0;
  if (looping_) {
    double p = std::fmod(seconds, durationSeconds_);
    // fmod keeps the sign of its first argument: -3 in a 10 s loop gives -3, then 7.
    if (p < 0) p += durationSeconds_;
    // Catches rounding, where a tiny negative p plus the duration comes out equal to the duration.
    if (p >= durationSeconds_) p = 0;
    return p;
  }
  return std::clamp(seconds, 0.0, durationSeconds_);
}

}  // namespace media
