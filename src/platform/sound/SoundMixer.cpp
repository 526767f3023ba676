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

// Further off than this and the stream jumps to the time base instead of
// catching up: sound a tenth of a second out of step is seen at once, and at
// the largest correction below it would take more than a second to make
// good. Only a device that stopped pulling for that long gets this far.
constexpr double kJumpSeconds = 0.1;
// Within this the stream is left alone: the measured latency scatters by
// about as much from one pull to the next.
constexpr double kSteadySeconds = 0.002;
// What is off is made good over about this long, at most kMaxCorrection of
// the samples of a pull (a tenth, as ffplay allows: a pitch change too brief
// to hear, and no sample is ever skipped or repeated).
constexpr double kCorrectSeconds = 1.0;
constexpr double kMaxCorrection = 0.1;
// The offset is averaged over about this many pulls before it is acted on:
// the device pulls in bursts, so one measurement says little.
constexpr int kAverageCount = 20;
const double kAverageWeight = std::exp(std::log(0.01) / kAverageCount);
// The limiter lets its gain back up to 1 over about this long.
constexpr double kReleaseSeconds = 0.5;
}  // namespace

SoundMixer::SoundMixer(std::vector<SoundTrackWorker*> tracks, std::shared_ptr<TimeBase> timeBase,
                       QAudioFormat::SampleFormat format)
    : tracks_(std::move(tracks)), timeBase_(std::move(timeBase)), format_(format) {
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

SoundMixer::~SoundMixer() = default;

void SoundMixer::setLatencySource(std::function<double(double)> source) {
  std::lock_guard lock(mutex_);
  latencySource_ = std::move(source);
}

void SoundMixer::mix(float* out, int frames) {
  const std::ptrdiff_t values = static_cast<std::ptrdiff_t>(frames) * kChannels;
  std::fill(out, out + values, 0.0f);
  const TimeBase::Snapshot now = timeBase_->snapshot();
  std::lock_guard lock(mutex_);
  const double handedSeconds = double(handedFrames_) / kRate;
  handedFrames_ += frames;
  const double latency = latencySource_ ? latencySource_(handedSeconds) : latencySeconds_.load();
  if (!now.playing || latency < 0 || !resampler_) {
    following_ = false;
    return;
  }
  const double expected = (now.unwrappedSeconds + latency) * kRate;
  if (!following_ || now.serial != cursorSerial_) {
    jumpLocked(std::llround(expected), now.serial);
  } else {
    // The input sample that the first one handed over now comes from.
    const std::int64_t pending =
        swr_get_delay(resampler_.get(), kRate) + std::int64_t(output_.size()) / kChannels;
    const double offSamples = double(cursorSample_ - pending) - expected;
    if (std::abs(offSamples) > kJumpSeconds * kRate) {
      jumpLocked(std::llround(expected), now.serial);
    } else {
      correctLocked(offSamples, frames);
    }
  }
  produceLocked(frames, now.serial);
  const std::ptrdiff_t given = std::min<std::ptrdiff_t>(values, std::ptrdiff_t(output_.size()));
  std::copy_n(output_.begin(), given, out);
  output_.erase(output_.begin(), output_.begin() + given);
  limitLocked(out, frames);
}

void SoundMixer::jumpLocked(std::int64_t toSample, std::uint64_t serial) {
  cursorSample_ = toSample;
  cursorSerial_ = serial;
  swr_init(resampler_.get());  // drops what it holds and any compensation
  output_.clear();
  offAverageSamples_ = 0;
  offCount_ = 0;
  following_ = true;
}

// Sound ahead of the time base (offSamples > 0) is stretched, behind it is
// squeezed, by whole samples spread over the pull.
void SoundMixer::correctLocked(double offSamples, int frames) {
  offAverageSamples_ = offSamples + kAverageWeight * offAverageSamples_;
  if (++offCount_ < kAverageCount) return;
  const double average = offAverageSamples_ * (1 - kAverageWeight);
  int delta = 0;
  if (std::abs(average) > kSteadySeconds * kRate) {
    const double most = std::max(1.0, frames * kMaxCorrection);
    delta = static_cast<int>(
        std::clamp(std::round(average * frames / (kCorrectSeconds * kRate)), -most, most));
    if (delta == 0) delta = average > 0 ? 1 : -1;
  }
  swr_set_compensation(resampler_.get(), delta, frames);
}

void SoundMixer::produceLocked(int frames, std::uint64_t serial) {
  while (std::int64_t(output_.size()) / kChannels < frames) {
    // A little more than needed, so that one pass nearly always does.
    const int n = frames - int(output_.size() / kChannels) + 32;
    input_.assign(static_cast<size_t>(n) * kChannels, 0.0f);
    for (SoundTrackWorker* t : tracks_) t->mixInto(input_.data(), cursorSample_, n, serial);
    cursorSample_ += n;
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

qint64 SoundMixer::readData(char* data, qint64 maxSize) {
  const int bytesPerSample = format_ == QAudioFormat::Float ? 4 : 2;
  const int frames = static_cast<int>(maxSize / (bytesPerSample * kChannels));
  if (frames <= 0) return 0;
  if (format_ == QAudioFormat::Float) {
    mix(reinterpret_cast<float*>(data), frames);
  } else {
    convertBuffer_.resize(static_cast<size_t>(frames) * kChannels);
    mix(convertBuffer_.data(), frames);
    auto* out = reinterpret_cast<qint16*>(data);
    for (size_t i = 0; i < convertBuffer_.size(); ++i)
      out[i] = static_cast<qint16>(std::lround(convertBuffer_[i] * 32767.0f));
  }
  return static_cast<qint64>(frames) * bytesPerSample * kChannels;
}

}  // namespace media
