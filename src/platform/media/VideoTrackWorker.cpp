#include "platform/media/VideoTrackWorker.h"

#include <cmath>

#include "platform/media/FrameConverter.h"
#include "platform/media/StreamDecoder.h"

namespace media {

namespace {
// Enough to hold the next loop's first frames ready before the seam.
constexpr size_t kQueueFrames = 6;
constexpr double kEpsilon = 1e-6;

std::uint64_t pack(QSize s) {
  return (static_cast<std::uint64_t>(std::max(0, s.width())) << 32) |
         static_cast<std::uint32_t>(std::max(0, s.height()));
}
QSize unpack(std::uint64_t v) {
  return QSize(static_cast<int>(v >> 32), static_cast<int>(v & 0xffffffffu));
}
}  // namespace

VideoTrackWorker::VideoTrackWorker(std::vector<VisibleSpan> spans, QSize drawSize,
                                   double durationSeconds, std::shared_ptr<TimeBase> timeBase)
    : spans_(std::move(spans)),
      durationSeconds_(durationSeconds),
      timeBase_(std::move(timeBase)),
      drawSize_(pack(drawSize)),
      converter_(std::make_unique<FrameConverter>()),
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

void VideoTrackWorker::setDrawSize(QSize size) {
  drawSize_ = pack(size);
}

bool VideoTrackWorker::drawnAt(double positionSeconds) const {
  for (const VisibleSpan& s : spans_)
    if (positionSeconds >= s.startSeconds - kEpsilon && positionSeconds < s.endSeconds - kEpsilon)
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
  for (;;) {
    TrackRequest req;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return quit_ || newRequest_; });
      if (quit_) return;
      req = request_;
      newRequest_ = false;
    }
    walkTrack(
        spans_, durationSeconds_, req,
        [](const VisibleSpan& s) { return std::pair(s.startSeconds, s.endSeconds); },
        [&](const VisibleSpan& s, double fromSeconds, double loopBaseSeconds) {
          return decodeSpan(s, fromSeconds, loopBaseSeconds, req.serial);
        },
        [&] { return stale(req.serial); });
  }
}

bool VideoTrackWorker::decodeSpan(const VisibleSpan& span, double fromSeconds,
                                  double loopBaseSeconds, std::uint64_t serial) {
  const Piece& p = span.piece;
  if (!decoder_ || decoder_->path() != p.mediaPath || decoder_->streamIndex() != p.streamIndex) {
    decoder_.reset();
    MediaError error = MediaError::None;
    decoder_ =
        StreamDecoder::open(p.mediaPath, p.streamIndex, StreamDecoder::Threads::Auto, &error);
    // A source that cannot be decoded shows nothing; the track below shows.
    if (!decoder_) return !stale(serial);
  }
  const double sourceFrom = p.sourceSecondsAt(fromSeconds);
  double seekSeconds = sourceFrom;
  FramePtr frame = makeFrame();
  FramePtr pending = makeFrame();
  for (int attempt = 0; attempt < 6; ++attempt) {
    decoder_->seek(seekSeconds);
    const double margin = 1.5 * decoder_->nominalFrameSeconds();
    if (margin > 0) decoder_->skipNonReferenceBefore(sourceFrom - margin);
    bool havePending = false;
    bool first = true;
    bool retry = false;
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
        if (!deliver(pending.get(), loopBaseSeconds + pendingStart, loopBaseSeconds + m, serial))
          return false;
      } else if (stale(serial)) {
        return false;
      }
      std::swap(pending, frame);
      havePending = true;
      pendingStart = std::max(m, fromSeconds);
    }
    if (retry) continue;
    if (havePending && !deliver(pending.get(), loopBaseSeconds + pendingStart,
                                loopBaseSeconds + span.endSeconds, serial))
      return false;
    return !stale(serial);
  }
  return !stale(serial);
}

bool VideoTrackWorker::deliver(const AVFrame* frame, double startSeconds, double endSeconds,
                               std::uint64_t serial) {
  const TimeBase::Snapshot now = timeBase_->snapshot();
  if (now.serial != serial) return false;
  if (endSeconds <= now.unwrappedSeconds + kEpsilon) return !stale(serial);  // late: never shown
  QImage image = converter_->convert(frame, unpack(drawSize_));
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [&] {
    return quit_ || newRequest_ || request_.serial != serial || queue_.size() < kQueueFrames;
  });
  if (quit_ || newRequest_ || request_.serial != serial) return false;
  queue_.push_back(VideoFrame{serial, startSeconds, endSeconds, std::move(image)});
  return true;
}

}  // namespace media
