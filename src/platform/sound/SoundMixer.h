// Mixes a playing movie's sound tracks into one continuous stream that the
// sound device pulls (QIODevice in pull mode). The read position advances by
// exactly the samples handed over, so nothing is skipped or repeated while
// playing; the stream follows the player's time base by resampling slightly
// faster or slower (libswresample's compensation), and jumps only at the
// start of play, after a position write (a new serial) or when it is so far
// off that correcting would take too long.
// Constructed on any thread; mix()/readData() on the thread of the sound
// device (one mutex guards the stream state); the latency source is called
// from mix().
#pragma once

#include <QAudioFormat>
#include <QIODevice>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/AvPtr.h"
#include "platform/sound/SoundTrackWorker.h"
#include "platform/media/TimeBase.h"

namespace media {

class SoundMixer : public QIODevice {
  Q_OBJECT
 public:
  SoundMixer(std::vector<SoundTrackWorker*> tracks, std::shared_ptr<TimeBase> timeBase,
             QAudioFormat::SampleFormat format);
  ~SoundMixer() override;

  // Sound reaches the ear this much later than the mixer hands it over: a
  // fixed figure (tests, devices that say nothing).
  void setLatencySeconds(double seconds) { latencySeconds_.store(seconds); }
  // Or measured while playing: given the seconds of sound handed over so
  // far, the source says how long until what is handed over next is heard,
  // or a negative figure while the device has not started playing (the mixer
  // then hands over silence and waits). Set before the device pulls.
  void setLatencySource(std::function<double(double handedSeconds)> source);

  // Fills out (interleaved stereo float, frames frames) with the next samples
  // of the stream.
  void mix(float* out, int frames);

  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override { return 4096 + QIODevice::bytesAvailable(); }

 protected:
  qint64 readData(char* data, qint64 maxSize) override;
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  void jumpLocked(std::int64_t toSample, std::uint64_t serial);
  void correctLocked(double offSamples, int frames);
  void produceLocked(int frames, std::uint64_t serial);
  void limitLocked(float* out, int frames);

  const std::vector<SoundTrackWorker*> tracks_;
  const std::shared_ptr<TimeBase> timeBase_;
  const QAudioFormat::SampleFormat format_;
  std::atomic<double> latencySeconds_{0};

  std::vector<float> convertBuffer_;  // readData()'s only: for a device that takes 16 bits

  std::mutex mutex_;  // guards every field below
  std::function<double(double)> latencySource_;
  std::int64_t handedFrames_ = 0;  // output frames handed to the device since it started
  bool following_ = false;         // playing, and the cursor placed for cursorSerial_
  std::int64_t cursorSample_ = 0;  // next input sample to mix, unwrapped, of cursorSerial_
  std::uint64_t cursorSerial_ = 0;
  SwrContextPtr resampler_;       // stereo float 48 kHz to the same, slightly stretched
  std::vector<float> input_;      // scratch: one block of mixed input
  std::vector<float> output_;     // resampled, not yet handed over (interleaved)
  double offAverageSamples_ = 0;  // weighted sum of how far ahead the sound is
  int offCount_ = 0;              // measurements in the sum since the last jump
  float gain_ = 1.0f;             // the limiter's, 1 unless tracks summed past full scale
};

}  // namespace media
