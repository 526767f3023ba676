#include "platform/media/VideoTrackWorker.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "platform/media/SourceCursor.h"

namespace media {

namespace {
// Enough to hold the next loop's first frames ready before the seam.
constexpr size_t kQueueFrames = 6;
constexpr double kEpsilon = 1e-6;
// Pictures made ready once the queue is first full: a catch-up after a seek
// holds, besides what a full queue holds, the picture left on screen and the
// frames its decoder and its source's other readers keep behind it (two more
// at 1080p H.264).
constexpr int kSparePictures = 3;
// How long a worker that found nothing to show waits before it looks again.
constexpr std::chrono::seconds kIdleRetry{1};

}  // namespace

VideoTrackWorker::VideoTrackWorker(std::vector<VisibleSpan> spans, double durationSeconds,
                                   std::shared_ptr<TimeBase> timeBase)
    : spans_(std::move(spans)),
      durationSeconds_(durationSeconds),
      timeBase_(std::move(timeBase)),
      thread_([this] { run(); }) {}

VideoTrackWorker::~VideoTrackWorker() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void VideoTrackWorker::request(std::uint64_t serial, double startSeconds, bool looping) {
  {
    std::lock_guard lock(mutex_);
    request_ = TrackRequest{serial, startSeconds, looping};
    newRequest_ = true;
    queue_.clear();
  }
  wake_.notify_all();
}

bool VideoTrackWorker::drawnAt(double positionSeconds) const {
  // A span that reaches the end of the movie is drawn up to it: the last
  // microsecond of a loop (the whole of a tiny one) does not go black.
  for (const VisibleSpan& s : spans_)
    if (positionSeconds >= s.startSeconds - kEpsilon &&
        (positionSeconds < s.endSeconds - kEpsilon || s.endSeconds >= durationSeconds_ - kEpsilon))
      return true;
  return false;
}

void VideoTrackWorker::dropLocked(std::uint64_t serial, double nowSeconds) {
  bool dropped = false;
  while (!queue_.empty() &&
         (queue_.front().serial != serial || queue_.front().endSeconds <= nowSeconds + kEpsilon)) {
    queue_.pop_front();
    dropped = true;
  }
  if (dropped) wake_.notify_all();
}

std::optional<VideoFrame> VideoTrackWorker::frameAt(std::uint64_t serial, double nowSeconds) {
  std::lock_guard lock(mutex_);
  dropLocked(serial, nowSeconds);
  if (queue_.empty() || queue_.front().startSeconds > nowSeconds + kEpsilon) return std::nullopt;
  return queue_.front();
}

std::optional<double> VideoTrackWorker::nextFrameStart(std::uint64_t serial, double nowSeconds) {
  std::lock_guard lock(mutex_);
  for (const VideoFrame& f : queue_)
    if (f.serial == serial && f.startSeconds > nowSeconds + kEpsilon) return f.startSeconds;
  return std::nullopt;
}

bool VideoTrackWorker::stale(std::uint64_t serial) {
  std::lock_guard lock(mutex_);
  return quit_ || newRequest_ || request_.serial != serial;
}

void VideoTrackWorker::run() {
  // After a walk that found nothing to show, the next starts from the clock:
  // at once the first time (the clock may simply have run past a whole loop),
  // then no more than once a second until a new request comes.
  int idleWalks = 0;
  for (;;) {
    TrackRequest req;
    {
      std::unique_lock lock(mutex_);
      const auto woken = [this] { return quit_ || newRequest_; };
      if (idleWalks == 0)
        wake_.wait(lock, woken);
      else if (idleWalks > 1)
        wake_.wait_for(lock, kIdleRetry, woken);
      if (quit_) return;
      req = request_;
      if (newRequest_) {
        newRequest_ = false;
        idleWalks = 0;
      } else {
        const TimeBase::Snapshot now = timeBase_->snapshot();
        if (now.serial != req.serial) {
          idleWalks = 0;  // the player will send the new request
          continue;
        }
        req.startSeconds = now.unwrappedSeconds;
      }
    }
    const WalkEnd end = walkTrack(
        spans_, durationSeconds_, req,
        [](const VisibleSpan& s) { return std::pair(s.startSeconds, s.endSeconds); },
        [&](const VisibleSpan& s, double fromSeconds, double loopBaseSeconds) {
          return decodeSpan(s, fromSeconds, loopBaseSeconds, req);
        },
        [&] { return stale(req.serial); });
    idleWalks = end == WalkEnd::Idle ? idleWalks + 1 : 0;
  }
}

IntervalOutcome VideoTrackWorker::decodeSpan(const VisibleSpan& span, double fromSeconds,
                                             double loopBaseSeconds, const TrackRequest& req) {
  const std::uint64_t serial = req.serial;
  const auto carryOn = [&](bool queued) {
    if (stale(serial)) return IntervalOutcome::Stop;
    return queued ? IntervalOutcome::Queued : IntervalOutcome::Nothing;
  };
  const Piece& p = span.piece;
  if (!decoder_ || decoder_->path() != p.mediaPath || decoder_->streamIndex() != p.streamIndex) {
    decoder_.reset();
    MediaError error = MediaError::None;
    decoder_ = SourceCursor::open(p.mediaPath, p.streamIndex, &error);
    sparesMade_ = false;
    // A source that cannot be decoded shows nothing; the track below shows.
    if (!decoder_) return carryOn(false);
  }
  // A looping movie drawn from this one span alone, whose span holds a single
  // frame, shows that frame for ever: it is queued once, not once a loop.
  const bool wholeLoopSpan = req.looping && spans_.size() == 1 && span.startSeconds <= kEpsilon &&
                             span.endSeconds >= durationSeconds_ - kEpsilon;
  const double sourceFrom = p.sourceSecondsAt(fromSeconds);
  double seekSeconds = sourceFrom;
  FramePtr frame = makeFrame();
  FramePtr pending = makeFrame();
  bool queued = false;
  for (int attempt = 0; attempt < 6; ++attempt) {
    decoder_->seek(seekSeconds);
    const double margin = 1.5 * decoder_->nominalFrameSeconds();
    if (margin > 0) decoder_->skipNonReferenceBefore(sourceFrom - margin);
    bool havePending = false;
    bool first = true;
    bool retry = false;
    bool onlyFrame = true;  // pending is the first frame of the span and none was queued
    double pendingStart = 0;
    double t = 0;
    while (decoder_->next(frame.get(), &t) == MediaError::None) {
      if (first && t > sourceFrom + kEpsilon && seekSeconds > 0) {
        seekSeconds = std::max(0.0, seekSeconds - (1 << attempt));
        retry = true;
        break;
      }
      first = false;
      // What the clock has passed need not be decoded, except what later frames refer to.
      if (margin > 0) {
        const double nowMovie = timeBase_->snapshot().unwrappedSeconds - loopBaseSeconds;
        decoder_->skipNonReferenceBefore(p.sourceSecondsAt(std::max(nowMovie, fromSeconds)) -
                                         margin);
      }
      const double m = p.movieStartSeconds + (t - p.sourceStartSeconds);
      if (m >= span.endSeconds - kEpsilon) break;
      if (m > fromSeconds + kEpsilon && havePending) {
        switch (
            deliver(pending.get(), loopBaseSeconds + pendingStart, loopBaseSeconds + m, serial)) {
          case Delivery::Stop:
            return IntervalOutcome::Stop;
          case Delivery::Queued:
            queued = true;
            break;
          case Delivery::Late:
            break;
        }
        onlyFrame = false;
      } else if (stale(serial)) {
        return IntervalOutcome::Stop;
      }
      std::swap(pending, frame);
      havePending = true;
      pendingStart = std::max(m, fromSeconds);
      onlyFrame = onlyFrame && m <= span.startSeconds + kEpsilon;
    }
    if (retry) continue;
    if (havePending) {
      const bool forEver = wholeLoopSpan && onlyFrame;
      const double end =
          forEver ? std::numeric_limits<double>::infinity() : loopBaseSeconds + span.endSeconds;
      switch (deliver(pending.get(), loopBaseSeconds + pendingStart, end, serial)) {
        case Delivery::Stop:
          return IntervalOutcome::Stop;
        case Delivery::Queued:
          if (forEver) return IntervalOutcome::Stop;  // nothing more will ever be due
          queued = true;
          break;
        case Delivery::Late:
          break;
      }
    }
    return carryOn(queued);
  }
  return carryOn(queued);
}

VideoTrackWorker::Delivery VideoTrackWorker::deliver(AVFrame* frame, double startSeconds,
                                                     double endSeconds, std::uint64_t serial) {
  const TimeBase::Snapshot now = timeBase_->snapshot();
  if (now.serial != serial) return Delivery::Stop;
  if (endSeconds <= now.unwrappedSeconds + kEpsilon)  // late: never shown
    return stale(serial) ? Delivery::Stop : Delivery::Late;
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [&] {
    return quit_ || newRequest_ || request_.serial != serial || queue_.size() < kQueueFrames;
  });
  if (quit_ || newRequest_ || request_.serial != serial) return Delivery::Stop;
  // The queue holds the decoder's own buffers (counted references), not copies.
  FramePtr picture = makeFrame();
  if (!picture) return Delivery::Stop;
  av_frame_move_ref(picture.get(), frame);
  queue_.push_back(VideoFrame{serial, startSeconds, endSeconds,
                              std::shared_ptr<const AVFrame>(picture.release(), AvDeleter())});
  if (queue_.size() < kQueueFrames || sparesMade_) return Delivery::Queued;
  // Nothing to decode until a frame is taken: the time to make them.
  lock.unlock();
  sparesMade_ = true;
  decoder_->prepareSparePictures(kSparePictures);
  return Delivery::Queued;
}

}  // namespace media
