// The demux and decode worker of one video track of a playing movie. It
// decodes only where its track is the one drawn (through a SourceCursor, so
// players showing one source in step decode it once) and queues the decoded
// pictures as the decoder made them (YUV, a few frames at most; the player
// converts only the one that is due), each stamped with the seek serial and
// its unwrapped time (loop index x duration + movie time), so the start of
// the next loop is decoded before the seam. Frames that would be shown late
// are dropped here or by the reader.
// Constructor, destructor and the public calls: GUI thread; run() has a thread
// of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/media/AvPtr.h"
#include "platform/media/Composition.h"
#include "platform/media/TimeBase.h"
#include "platform/media/TrackWalk.h"

namespace media {

class SourceCursor;

struct VideoFrame {
  std::uint64_t serial = 0;
  double startSeconds = 0;                 // unwrapped: shown from here
  double endSeconds = 0;                   // until here
  std::shared_ptr<const AVFrame> picture;  // as decoded; never changed once queued
};

class VideoTrackWorker {
 public:
  VideoTrackWorker(std::vector<VisibleSpan> spans, double durationSeconds,
                   std::shared_ptr<TimeBase> timeBase);
  ~VideoTrackWorker();

  // Decode from unwrapped time startSeconds for this serial; drops all queued frames.
  void request(std::uint64_t serial, double startSeconds, bool looping);
  bool drawnAt(double positionSeconds) const;

  // The frame due at unwrapped time nowSeconds of this serial, if one has
  // arrived; stale and late frames are dropped on the way.
  std::optional<VideoFrame> frameAt(std::uint64_t serial, double nowSeconds);
  // The start of the next frame after the one due, if queued.
  std::optional<double> nextFrameStart(std::uint64_t serial, double nowSeconds);

 private:
  void run();
  enum class Delivery { Queued, Late, Stop };
  IntervalOutcome decodeSpan(const VisibleSpan& span, double fromSeconds, double loopBaseSeconds,
                             const TrackRequest& request);
  bool stale(std::uint64_t serial);
  // Takes frame's picture (frame is left empty when it is queued).
  Delivery deliver(AVFrame* frame, double startSeconds, double endSeconds, std::uint64_t serial);
  void dropLocked(std::uint64_t serial, double nowSeconds);

  const std::vector<VisibleSpan> spans_;
  const double durationSeconds_;
  const std::shared_ptr<TimeBase> timeBase_;

  std::mutex mutex_;  // guards request_, newRequest_, quit_, queue_
  std::condition_variable wake_;
  TrackRequest request_;
  bool newRequest_ = false;
  bool quit_ = false;
  std::deque<VideoFrame> queue_;

  // Worker thread only.
  std::unique_ptr<SourceCursor> decoder_;  // shares the decoding with other players
  bool sparesMade_ = false;                // for decoder_

  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace media
