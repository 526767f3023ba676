#include "platform/sound/SoundMixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace media {

namespace {
constexpr int kRate = SoundTrackWorker::kRate;
constexpr int kChannels = SoundTrackWorker::kChannels;

// Further off than this and the stream jumps to where it belongs instead of
// catching up. The measured latency scatters by up to about 10 ms from one
// pull to the next (a device counts what it has played in steps of its
// period), and drift of a few hundred ppm is taken up long before it comes
// near this; only a device or sound server that stopped taking sound for a
// while (a stall) puts the sound this far out of step. Sound late by 45 ms
// against its picture is noticed (ITU-R BT.1359): the jump comes first.
constexpr double kStallSeconds = 0.03;
// A stall is believed when this many measurements in a row say so: one
// stray figure never makes the sound jump.
constexpr int kStallCount = 3;
// A jump crossfades the old place into the new over this long: short enough
// not to be heard as two sounds, long enough not to click.
constexpr double kFadeSeconds = 0.005;
constexpr int kFadeFrames = static_cast<int>(kFadeSeconds * kRate);
// Drift is taken up by playing at most this much faster or slower: a pitch
// change of 0.3 % is far below what anyone hears (a semitone is 6 %; mpv
// allows 0.125 % when it follows the picture), and still catches up 10 ms in
// a few seconds, or a clock that runs 3000 ppm off.
constexpr double kMaxSpeedChange = 0.003;
// What is off is made good at about this rate, speed change = off / time:
// slow enough that the scatter of the measurements moves the pitch by less
// than the limit above.
constexpr double kCorrectSeconds = 2.0;
// The offset is averaged over about this many pulls before it is acted on:
// the device pulls in bursts, so one measurement says little.
constexpr int kAverageCount = 20;
const double kAverageWeight = std::exp(std::log(0.01) / kAverageCount);
// A compensation is set afresh at every pull; it is set for this many
// samples, longer than any pull, so that it holds until then.
constexpr int kCompensationFrames = 10 * kRate;
// The limiter lets its gain back up to 1 over about this long.
constexpr double kReleaseSeconds = 0.5;

void addTracks(const std::vector<SoundTrackWorker*>& tracks, float* out, std::int64_t startSample,
               int frames, std::uint64_t serial) {
  for (SoundTrackWorker* t : tracks) t->mixInto(out, startSample, frames, serial);
}
}  // namespace

SoundMixer::SoundMixer() {
  AVChannelLayout stereo;
  av_channel_layout_default(&stereo, kChannels);
  SwrContext* raw = nullptr;
  if (swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLT, kRate, &stereo, AV_SAMPLE_FMT_FLT,
                          kRate, 0, nullptr) >= 0 &&
      raw) {
    resampler_.reset(raw);
    // Resampling from the start, so that setting a compensation never
    // re-initialises the context (and drops what it holds).
    av_opt_set_int(raw, "flags", SWR_FLAG_RESAMPLE, 0);
    if (swr_init(raw) < 0) resampler_.reset();
  }
  av_channel_layout_uninit(&stereo);
}

SoundMixer::SoundMixer(std::vector<SoundTrackWorker*> tracks, std::shared_ptr<TimeBase> timeBase)
    : SoundMixer() {
  addSource(std::move(tracks), std::move(timeBase));
}

SoundMixer::~SoundMixer() = default;

std::uint64_t SoundMixer::addSource(std::vector<SoundTrackWorker*> tracks,
                                    std::shared_ptr<TimeBase> timeBase) {
  std::lock_guard lock(mutex_);
  Source s;
  s.id = nextId_++;
  s.tracks = std::move(tracks);
  s.timeBase = std::move(timeBase);
  sources_.push_back(std::move(s));
  return sources_.back().id;
}

void SoundMixer::removeSource(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(sources_, [id](const Source& s) { return s.id == id; });
}

void SoundMixer::setLatencySource(std::function<double(double)> source) {
  std::lock_guard lock(mutex_);
  latencySource_ = std::move(source);
}

void SoundMixer::mix(float* out, int frames) {
  const std::ptrdiff_t values = static_cast<std::ptrdiff_t>(frames) * kChannels;
  std::fill(out, out + values, 0.0f);
  std::lock_guard lock(mutex_);
  const double handedSeconds = double(handedFrames_) / kRate;
  handedFrames_ += frames;
  const double latency = latencySource_ ? latencySource_(handedSeconds) : latencySeconds_.load();
  if (latency < 0 || !resampler_) {
    for (Source& s : sources_) s.following = false;
    return;
  }
  // Sources that stopped, or whose player wrote its position, are placed
  // afresh; so is every source when none plays on, for the stream then
  // starts anew.
  bool anyPlaying = false, anyFollowing = false;
  for (Source& s : sources_) {
    s.now = s.timeBase->snapshot();
    if (!s.now.playing || s.now.ended || s.now.serial != s.serial) s.following = false;
    anyPlaying = anyPlaying || (s.now.playing && !s.now.ended);
    anyFollowing = anyFollowing || s.following;
  }
  if (!anyPlaying) return;  // silence, at no cost
  if (!anyFollowing) resetStreamLocked();
  // The stream input sample that the first one handed over now comes from.
  const std::int64_t pending =
      swr_get_delay(resampler_.get(), kRate) + std::int64_t(output_.size()) / kChannels;
  const std::int64_t heardSample = streamSample_ - pending;
  const auto offOf = [&](const Source& s) {
    const double expected = (s.now.unwrappedSeconds + latency) * kRate;
    return double(heardSample + s.shiftSamples) - expected;
  };
  // The players run on one clock: every source that plays on is as far off
  // as the first one, unless its own time base moved. That offset is the
  // stream's, taken up for all of them at once.
  const Source* reference = nullptr;
  for (const Source& s : sources_)
    if (s.following) {
      reference = &s;
      break;
    }
  double streamOff = reference ? offOf(*reference) : 0.0;
  // Sources to place: new starts, and any whose own time base moved.
  std::vector<Source*>& toPlace = placing_;
  toPlace.clear();
  for (Source& s : sources_) {
    if (!s.now.playing || s.now.ended) continue;
    if (!s.following) {
      s.fadeFrom = FadeFrom::Nothing;  // a new start: nothing of it was heard before
      toPlace.push_back(&s);
    } else if (&s != reference && std::abs(offOf(s) - streamOff) > kStallSeconds * kRate) {
      s.fadeFrom = FadeFrom::OldPlace;
      s.oldShiftSamples = s.shiftSamples;
      toPlace.push_back(&s);
    }
  }
  if (reference) streamOff -= followLocked(streamOff);
  for (Source* s : toPlace) {
    const double expected = (s->now.unwrappedSeconds + latency) * kRate;
    s->shiftSamples = std::llround(expected + streamOff) - heardSample;
    s->serial = s->now.serial;
    s->following = true;
  }
  produceLocked(frames);
  const std::ptrdiff_t given = std::min<std::ptrdiff_t>(values, std::ptrdiff_t(output_.size()));
  std::copy_n(output_.begin(), given, out);
  output_.erase(output_.begin(), output_.begin() + given);
  limitLocked(out, frames);
}

// Nothing of the stream is heard any more: it starts again from its next
// sample, neither late nor early, at its own speed.
void SoundMixer::resetStreamLocked() {
  swr_init(resampler_.get());  // drops what it holds and any compensation
  output_.clear();
  offAverageSamples_ = 0;
  offCount_ = 0;
  offRecent_.clear();
}

// Sound ahead of the clock (offSamples > 0) is stretched, behind it is
// squeezed, or after a stall moved at once; returns how far it moved.
double SoundMixer::followLocked(double offSamples) {
  offRecent_.push_back(offSamples);
  if (offRecent_.size() > size_t(kStallCount)) offRecent_.erase(offRecent_.begin());
  const auto beyond = [](double sign) {
    return [sign](double off) { return sign * off > kStallSeconds * kRate; };
  };
  const bool stalled = offRecent_.size() == size_t(kStallCount) &&
                       (std::all_of(offRecent_.begin(), offRecent_.end(), beyond(1)) ||
                        std::all_of(offRecent_.begin(), offRecent_.end(), beyond(-1)));
  if (stalled) {
    double sum = 0;
    for (double off : offRecent_) sum += off;
    const std::int64_t jump = std::llround(sum / kStallCount);
    for (Source& s : sources_) {
      if (!s.following) continue;
      if (s.fadeFrom == FadeFrom::Nothing) {  // else it still fades from where it was heard
        s.oldShiftSamples = s.shiftSamples;
        s.fadeFrom = FadeFrom::OldPlace;
      }
      s.shiftSamples -= jump;
    }
    swr_set_compensation(resampler_.get(), 0, 0);
    offAverageSamples_ = 0;
    offCount_ = 0;
    offRecent_.clear();
    return double(jump);
  }
  offAverageSamples_ = offSamples + kAverageWeight * offAverageSamples_;
  if (++offCount_ < kAverageCount) return 0;
  const double average = offAverageSamples_ * (1 - kAverageWeight);
  const double speedChange =
      std::clamp(average / (kCorrectSeconds * kRate), -kMaxSpeedChange, kMaxSpeedChange);
  const int delta = static_cast<int>(std::lround(speedChange * kCompensationFrames));
  swr_set_compensation(resampler_.get(), delta, delta == 0 ? 0 : kCompensationFrames);
  return 0;
}

void SoundMixer::produceLocked(int frames) {
  while (std::int64_t(output_.size()) / kChannels < frames) {
    // A little more than needed, so that one pass nearly always does; a
    // crossfade all in one block, so that the old place is read only once.
    int n = frames - int(output_.size() / kChannels) + 32;
    for (const Source& s : sources_)
      if (s.following && s.fadeFrom != FadeFrom::Nothing) n = std::max(n, kFadeFrames);
    input_.assign(static_cast<size_t>(n) * kChannels, 0.0f);
    for (Source& s : sources_)
      if (s.following) mixSourceLocked(s, input_.data(), n);
    streamSample_ += n;
    const int capacity = swr_get_out_samples(resampler_.get(), n);
    const size_t had = output_.size();
    output_.resize(had + static_cast<size_t>(std::max(capacity, 0)) * kChannels);
    uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(output_.data() + had)};
    const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(input_.data())};
    const int got = swr_convert(resampler_.get(), dst, capacity, src, n);
    output_.resize(had + static_cast<size_t>(std::max(got, 0)) * kChannels);
    if (got < 0) break;  // the rest of the pull stays silent
  }
}

// Adds a source's samples for the stream's next n input samples to block.
void SoundMixer::mixSourceLocked(Source& s, float* block, int n) {
  const std::int64_t at = streamSample_ + s.shiftSamples;
  if (s.fadeFrom == FadeFrom::Nothing) {
    addTracks(s.tracks, block, at, n, s.serial);
    return;
  }
  // Raised-cosine weights: the sum of the two places has no corner where the
  // fade begins or ends.
  const int fadeFrames = std::min(n, kFadeFrames);
  fade_.assign(static_cast<size_t>(n) * kChannels * 2, 0.0f);
  float* old = fade_.data();
  float* fresh = old + static_cast<std::ptrdiff_t>(n) * kChannels;
  // The old place first, without letting the tracks drop what lies before
  // the new one (further on after a stall).
  if (s.fadeFrom == FadeFrom::OldPlace)
    for (SoundTrackWorker* t : s.tracks)
      t->peekInto(old, streamSample_ + s.oldShiftSamples, fadeFrames, s.serial);
  addTracks(s.tracks, fresh, at, n, s.serial);
  for (int f = 0; f < n; ++f) {
    const float w =
        f < fadeFrames ? float(0.5 - 0.5 * std::cos(M_PI * (f + 0.5) / fadeFrames)) : 1.0f;
    for (int c = 0; c < kChannels; ++c) {
      const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(f) * kChannels + c;
      block[i] += w * fresh[i] + (f < fadeFrames ? (1 - w) * old[i] : 0.0f);
    }
  }
  s.fadeFrom = FadeFrom::Nothing;
}

// Tracks that each stay within full scale may sum past it: the sum is turned
// down rather than clipped, at once, and let back up slowly. One track alone
// within full scale is never touched.
void SoundMixer::limitLocked(float* out, int frames) {
  const std::ptrdiff_t values = static_cast<std::ptrdiff_t>(frames) * kChannels;
  float peak = 0;
  for (std::ptrdiff_t i = 0; i < values; ++i) peak = std::max(peak, std::abs(out[i]));
  const float released =
      gain_ + (1.0f - gain_) * float(1 - std::exp(-frames / (kReleaseSeconds * kRate)));
  const float most = peak > 1.0f ? 1.0f / peak : 1.0f;
  const float from = std::min(gain_, most);
  const float to = std::min(released, most);
  gain_ = to;
  if (from == 1.0f && to == 1.0f) return;
  for (int f = 0; f < frames; ++f) {
    const float g = from + (to - from) * float(f + 1) / float(frames);
    for (int c = 0; c < kChannels; ++c)
      out[f * kChannels + c] = std::clamp(out[f * kChannels + c] * g, -1.0f, 1.0f);
  }
}

}  // namespace media
