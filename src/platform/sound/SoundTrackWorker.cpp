#include "platform/sound/SoundTrackWorker.h"

#include <cmath>

#include "platform/media/AvPtr.h"
#include "platform/media/StreamDecoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace media {

namespace {
// Decoded ahead of what the mixer reads.
constexpr std::int64_t kQueueFrames = SoundTrackWorker::kRate / 2;
// Kept behind what the mixer reads: after the sound went ahead of the clock
// (a device whose latency figure fell at once), the mixer jumps back and
// crossfades, and finds the samples it wants still here.
constexpr std::int64_t kKeptFrames = SoundTrackWorker::kRate / 4;
// Decoding starts this long before the first sample wanted: a sound frame
// holds many samples, and a decoder gives right ones only after a frame.
constexpr double kPreRollSeconds = 0.1;
// Samples whose time stamp is within this of where the last ones ended
// follow on from them.
constexpr std::int64_t kFollowOnSamples = SoundTrackWorker::kRate / 100;

std::int64_t toSamples(double seconds) {
  return static_cast<std::int64_t>(std::llround(seconds * SoundTrackWorker::kRate));
}
}  // namespace

SoundTrackWorker::SoundTrackWorker(std::vector<Piece> pieces, double durationSeconds)
    : pieces_(std::move(pieces)), durationSeconds_(durationSeconds), thread_([this] { run(); }) {}

SoundTrackWorker::~SoundTrackWorker() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void SoundTrackWorker::request(std::uint64_t serial, double startSeconds, bool looping) {
  {
    std::lock_guard lock(mutex_);
    request_ = TrackRequest{serial, startSeconds, looping};
    newRequest_ = true;
    queue_.clear();
    queuedFrames_ = 0;
  }
  wake_.notify_all();
}

void SoundTrackWorker::mixInto(float* out, std::int64_t startSample, int frames,
                               std::uint64_t serial) {
  {
    std::lock_guard lock(mutex_);
    while (!queue_.empty() && (queue_.front().serial != serial ||
                               queue_.front().endSample() <= startSample - kKeptFrames)) {
      queuedFrames_ -= static_cast<std::int64_t>(queue_.front().samples.size()) / kChannels;
      queue_.pop_front();
    }
    addLocked(out, startSample, frames, serial);
  }
  wake_.notify_all();
}

void SoundTrackWorker::peekInto(float* out, std::int64_t startSample, int frames,
                                std::uint64_t serial) {
  std::lock_guard lock(mutex_);
  addLocked(out, startSample, frames, serial);
}

void SoundTrackWorker::addLocked(float* out, std::int64_t startSample, int frames,
                                 std::uint64_t serial) const {
  const std::int64_t endSample = startSample + frames;
  for (const Chunk& c : queue_) {
    if (c.serial != serial || c.endSample() <= startSample) continue;
    if (c.startSample >= endSample) break;
    const std::int64_t a = std::max(startSample, c.startSample);
    const std::int64_t b = std::min(endSample, c.endSample());
    const float* src = c.samples.data() + (a - c.startSample) * kChannels;
    float* dst = out + (a - startSample) * kChannels;
    for (std::int64_t i = 0; i < (b - a) * kChannels; ++i) dst[i] += src[i];
  }
}

bool SoundTrackWorker::hasSamplesAt(std::int64_t startSample, std::uint64_t serial) {
  std::lock_guard lock(mutex_);
  for (const Chunk& c : queue_)
    if (c.serial == serial && c.startSample <= startSample && c.endSample() > startSample)
      return true;
  return false;
}

void SoundTrackWorker::run() {
  for (;;) {
    TrackRequest req;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return quit_ || newRequest_; });
      if (quit_) return;
      req = request_;
      newRequest_ = false;
    }
    // A walk that found nothing to play (Idle) waits, like any other, for the
    // next request: decoding the same nothing again would only spin.
    walkTrack(
        pieces_, durationSeconds_, req,
        [](const Piece& p) { return std::pair(p.movieStartSeconds, p.movieEndSeconds()); },
        [&](const Piece& p, double fromSeconds, double loopBaseSeconds) {
          return decodePiece(p, fromSeconds, loopBaseSeconds, req.serial);
        },
        [&] {
          std::lock_guard lock(mutex_);
          return staleLocked(req.serial);
        });
  }
}

IntervalOutcome SoundTrackWorker::decodePiece(const Piece& p, double fromSeconds,
                                              double loopBaseSeconds, std::uint64_t serial) {
  bool queued = false;
  const auto carryOn = [&] {
    std::lock_guard lock(mutex_);
    if (staleLocked(serial)) return IntervalOutcome::Stop;
    return queued ? IntervalOutcome::Queued : IntervalOutcome::Nothing;
  };
  // A sound frame holds many samples: start a little early and cut at the sample.
  const double seekSeconds = p.sourceSecondsAt(fromSeconds) - kPreRollSeconds;
  // From the very start of the source (every loop seam), the decoder reads
  // the stream afresh from its first packet, as the encoder's priming
  // counts on: a seek to 0 lands past it, and the first 10 ms came out
  // silent and then ramped up, a tick at every seam.
  if (!decoder_ || decoder_->path() != p.mediaPath || decoder_->streamIndex() != p.streamIndex ||
      seekSeconds <= 0) {
    decoder_.reset();
    MediaError error = MediaError::None;
    decoder_ =
        StreamDecoder::open(p.mediaPath, p.streamIndex, StreamDecoder::Threads::Single, &error);
    if (!decoder_) return carryOn();
  }
  if (seekSeconds > 0) decoder_->seek(seekSeconds);
  SwrContextPtr swr;
  AVChannelLayout stereo;
  av_channel_layout_default(&stereo, kChannels);
  FramePtr frame = makeFrame();
  const std::int64_t fromSample = toSamples(loopBaseSeconds + fromSeconds);
  const std::int64_t endSample = toSamples(loopBaseSeconds + p.movieEndSeconds());
  double t = 0;
  bool followOn = false;
  std::int64_t nextSample = 0;  // where the last frame's samples ended, once followOn
  while (decoder_->next(frame.get(), &t) == MediaError::None) {
    if (!swr) {
      SwrContext* raw = nullptr;
      if (swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLT, kRate, &frame->ch_layout,
                              static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                              nullptr) < 0 ||
          !raw)
        break;
      swr.reset(raw);
      if (swr_init(swr.get()) < 0) break;
    }
    const double m = p.movieStartSeconds + (t - p.sourceStartSeconds);
    Chunk chunk;
    chunk.serial = serial;
    // Each frame's samples follow on from the last one's: its time stamp,
    // rounded to the sample (and the resampler holding some back), would
    // leave a gap or an overlap of a sample here and there, a click each.
    // Only a stamp further off is a real gap in the source, kept.
    const std::int64_t stamped = toSamples(loopBaseSeconds + m);
    chunk.startSample =
        followOn && std::abs(stamped - nextSample) <= kFollowOnSamples ? nextSample : stamped;
    if (chunk.startSample >= endSample) break;
    const int capacity = swr_get_out_samples(swr.get(), frame->nb_samples);
    if (capacity <= 0) continue;
    chunk.samples.resize(static_cast<size_t>(capacity) * kChannels);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(chunk.samples.data())};
    const int got =
        swr_convert(swr.get(), out, capacity, const_cast<const uint8_t**>(frame->extended_data),
                    frame->nb_samples);
    if (got <= 0) continue;
    chunk.samples.resize(static_cast<size_t>(got) * kChannels);
    nextSample = chunk.endSample();
    followOn = true;
    // Cut to [fromSample, endSample).
    if (chunk.endSample() > endSample)
      chunk.samples.resize(static_cast<size_t>(endSample - chunk.startSample) * kChannels);
    if (chunk.startSample < fromSample) {
      const std::int64_t skip = std::min<std::int64_t>(fromSample - chunk.startSample,
                                                       chunk.endSample() - chunk.startSample);
      chunk.samples.erase(chunk.samples.begin(), chunk.samples.begin() + skip * kChannels);
      chunk.startSample += skip;
    }
    if (chunk.samples.empty()) {
      std::lock_guard lock(mutex_);
      if (staleLocked(serial)) return IntervalOutcome::Stop;
      continue;
    }
    if (!push(std::move(chunk))) return IntervalOutcome::Stop;
    queued = true;
  }
  av_channel_layout_uninit(&stereo);
  return carryOn();
}

bool SoundTrackWorker::push(Chunk chunk) {
  const std::uint64_t serial = chunk.serial;
  std::unique_lock lock(mutex_);
  wake_.wait(lock,
             [&] { return staleLocked(serial) || queuedFrames_ < kQueueFrames + kKeptFrames; });
  if (staleLocked(serial)) return false;
  // No sample is queued twice, so none is mixed twice.
  if (!queue_.empty() && queue_.back().serial == serial &&
      chunk.startSample < queue_.back().endSample()) {
    const std::int64_t overlap =
        std::min(queue_.back().endSample(), chunk.endSample()) - chunk.startSample;
    chunk.samples.erase(chunk.samples.begin(), chunk.samples.begin() + overlap * kChannels);
    chunk.startSample += overlap;
    if (chunk.samples.empty()) return true;
  }
  queuedFrames_ += static_cast<std::int64_t>(chunk.samples.size()) / kChannels;
  queue_.push_back(std::move(chunk));
  return true;
}

}  // namespace media
