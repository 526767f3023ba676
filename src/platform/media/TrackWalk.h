// How a track worker walks its movie: from an unwrapped start time, the
// intervals of the start's loop from the start's position in it, then, while
// looping, those of every following loop, so the next loop is decoded before
// the seam. Any thread; no state of its own.
#pragma once

#include <algorithm>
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

// bounds(interval) gives its movie time {start, end}; decode(interval,
// fromSeconds, loopBaseSeconds) decodes it from fromSeconds (movie time) and
// returns false to end the walk; stale() tells whether the request has been
// replaced, checked before every further loop.
template <class Interval, class Bounds, class Decode, class Stale>
void walkTrack(const std::vector<Interval>& intervals, double durationSeconds,
               const TrackRequest& request, Bounds bounds, Decode decode, Stale stale) {
  constexpr double kEpsilon = 1e-6;
  if (intervals.empty() || durationSeconds <= 0) return;
  double loop = std::floor(request.startSeconds / durationSeconds);
  double positionSeconds = request.startSeconds - loop * durationSeconds;
  for (;;) {
    for (const Interval& interval : intervals) {
      const auto [startSeconds, endSeconds] = bounds(interval);
      if (endSeconds <= positionSeconds + kEpsilon) continue;
      if (!decode(interval, std::max(startSeconds, positionSeconds), loop * durationSeconds))
        return;
    }
    if (!request.looping || stale()) return;
    loop += 1;
    positionSeconds = 0;
  }
}

}  // namespace media
