// Mixes a playing movie's sound tracks and follows its time base: the sound
// device pulls from it (QIODevice in pull mode); when what it would give is
// more than a few milliseconds off the time base, it jumps to the time base
// (samples are skipped or repeated) instead of drifting.
// Constructed on the GUI thread; mix()/readData() on the thread of the sound
// device (one mutex guards the cursor); setLatencySeconds() on the GUI thread,
// after the device has started pulling.
#pragma once

#include <QAudioFormat>
#include <QIODevice>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/SoundTrackWorker.h"
#include "platform/media/TimeBase.h"

namespace media {

class SoundMixer : public QIODevice {
  Q_OBJECT
 public:
  SoundMixer(std::vector<SoundTrackWorker*> tracks, std::shared_ptr<TimeBase> timeBase,
             QAudioFormat::SampleFormat format);

  // Sound reaches the ear this much later than the mixer hands it over.
  void setLatencySeconds(double seconds) { latencySeconds_.store(seconds); }

  // Fills out (interleaved stereo float, frames frames) with what should be
  // heard latency after now.
  void mix(float* out, int frames);

  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override { return 4096 + QIODevice::bytesAvailable(); }

 protected:
  qint64 readData(char* data, qint64 maxSize) override;
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  const std::vector<SoundTrackWorker*> tracks_;
  const std::shared_ptr<TimeBase> timeBase_;
  const QAudioFormat::SampleFormat format_;
  std::atomic<double> latencySeconds_{0};  // written by the GUI thread, read by mix()

  std::mutex mutex_;               // guards cursorSample_, cursorSerial_
  std::int64_t cursorSample_ = 0;  // unwrapped, of cursorSerial_
  std::uint64_t cursorSerial_ = 0;
};

}  // namespace media
