/*
 * Mixes a movie's sound tracks into stereo float at a sample cursor that follows the time base.
 * Each pull zeroes the buffer and reads a snapshot of the time base. It moves the cursor to the
 * expected sample only when the time base's serial changes or the cursor drifts too far, then asks
 * each track to add its samples. readData converts the mix to the device's sample format.
 */
#include "platform/media/SoundMixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace media {

namespace {
// Further off than this and the sound jumps to the time base.
constexpr std::int64_t kToleranceSamples = SoundTrackWorker::kRate * 5 / 1000;
constexpr int kChannels = SoundTrackWorker::kChannels;
}  // namespace

SoundMixer::SoundMixer(std::vector<SoundTrackWorker*> tracks, std::shared_ptr<TimeBase> timeBase,
                       QAudioFormat::SampleFormat format)
    : tracks_(std::move(tracks)), timeBase_(std::move(timeBase)), format_(format) {}

void SoundMixer::mix(float* out, int frames) {
  std::fill(out, out + static_cast<std::ptrdiff_t>(frames) * kChannels, 0.0f);
  const TimeBase::Snapshot now = timeBase_->snapshot();
  // When the time base is not playing, the output is silence.
  if (!now.playing) return;
  std::lock_guard lock(mutex_);
  const auto expected = static_cast<std::int64_t>(
      std::llround((now.unwrappedSeconds + latencySeconds_.load()) * SoundTrackWorker::kRate));
  // A new serial or drift beyond 5 ms of samples makes the cursor jump. Smaller jitter is ignored,
  // so that the sound runs on without clicks.
  if (now.serial != cursorSerial_ || std::abs(cursorSample_ - expected) > kToleranceSamples) {
    cursorSample_ = expected;
    cursorSerial_ = now.serial;
  }
  for (SoundTrackWorker* t : tracks_) t->mixInto(out, cursorSample_, frames, now.serial);
  cursorSample_ += frames;
  // The tracks' summed samples are clamped to [-1, 1].
  for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(frames) * kChannels; ++i)
    out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

qint64 SoundMixer::readData(char* data, qint64 maxSize) {
  const int bytesPerSample = format_ == QAudioFormat::Float ? 4 : 2;
  // A partial frame at the end of maxSize is left unfilled.
  const int frames = static_cast<int>(maxSize / (bytesPerSample * kChannels));
  if (frames <= 0) return 0;
  if (format_ == QAudioFormat::Float) {
    mix(reinterpret_cast<float*>(data), frames);
  } else {
    std::vector<float> buffer(static_cast<size_t>(frames) * kChannels);
    mix(buffer.data(), frames);
    auto* out = reinterpret_cast<qint16*>(data);
    for (size_t i = 0; i < buffer.size(); ++i)
      out[i] = static_cast<qint16>(std::lround(buffer[i] * 32767.0f));
  }
  return static_cast<qint64>(frames) * bytesPerSample * kChannels;
}

}  // namespace media
