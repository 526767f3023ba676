// How a track worker walks its movie: from an unwrapped start time, the
// intervals of the start's loop from the start's position in it, then, while
// looping, those of every following loop, so the next loop is decoded before
// the seam. A whole loop that gives nothing to show (a loop shorter than its
// first frame, a source that cannot be decoded, frames all too late) ends the
// walk as Idle instead of starting the next loop at once: decoding the same
// nothing again would only spin. Any thread; no state of its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace media {

// What a worker is asked to decode: from unwrapped time startSeconds, for a
// seek serial.
struct TrackRequest {
  std::uint64_t serial = 0;
  double startSeconds = 0;
  bool looping = false;
};

// What decoding one interval gave.
enum class IntervalOutcome {
  Queued,   // at least one frame or sound chunk was queued
  Nothing,  // nothing was queued (nothing decodable, or all too late)
  Stop,     // the request was replaced or the worker is quitting: end the walk
};

enum class WalkEnd {
  Done,  // not looping and every interval walked, or stopped
  Idle,  // a whole loop gave nothing to show
};

// Passes over a loop started by every walk of every worker; only ever counted
// up. Lets tests see that a worker with nothing to show does not spin.
inline std::atomic<std::uint64_t> trackWalkPasses{0};

// bounds(interval) gives its movie time {start, end}; decode(interval,
// fromSeconds, loopBaseSeconds) decodes it from fromSeconds (movie time);
// stale() tells whether the request has been replaced, checked before every
// further loop.
template <class Interval, class Bounds, class Decode, class Stale>
WalkEnd walkTrack(const std::vector<Interval>& intervals, double durationSeconds,
                  const TrackRequest& request, Bounds bounds, Decode decode, Stale stale) {
  constexpr double kEpsilon = 1e-6;
  if (intervals.empty() || !(durationSeconds > 0) || !std::isfinite(request.startSeconds))
    return WalkEnd::Done;
  double loop = std::floor(request.startSeconds / durationSeconds);
  double positionSeconds = request.startSeconds - loop * durationSeconds;
  // A loop so short that its count cannot be held (a duration near the
  // smallest Double) is walked once from its start.
  if (!std::isfinite(loop) || !std::isfinite(positionSeconds)) {
    loop = 0;
    positionSeconds = 0;
  }
  for (;;) {
    trackWalkPasses.fetch_add(1, std::memory_order_relaxed);
    const bool wholeLoop = positionSeconds <= 0;
    bool queued = false;
    for (const Interval& interval : intervals) {
      const auto [startSeconds, endSeconds] = bounds(interval);
      if (endSeconds <= positionSeconds + kEpsilon) continue;
      switch (decode(interval, std::max(startSeconds, positionSeconds), loop * durationSeconds)) {
        case IntervalOutcome::Stop:
          return WalkEnd::Done;
        case IntervalOutcome::Queued:
          queued = true;
          break;
        case IntervalOutcome::Nothing:
          break;
      }
    }
    if (!request.looping || stale()) return WalkEnd::Done;
    // The first pass may have started past everything there is; the next,
    // whole one decides.
    if (wholeLoop && !queued) return WalkEnd::Idle;
    loop += 1;
    positionSeconds = 0;
  }
}

}  // namespace media
