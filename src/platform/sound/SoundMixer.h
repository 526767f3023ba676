// Mixes the sound tracks of every playing player into the program's one
// continuous sound stream, which the sound device pulls. Each player joins as
// a source with its tracks and its own time base, and keeps its own place in
// its tracks: a position write of one player moves its tracks only. The
// stream as a whole follows the program clock the players run on: the read
// position advances by exactly the samples handed over, drift between the
// device's clock and the program clock is taken up by resampling a fraction
// of a percent faster or slower (libswresample's compensation), and an offset
// that only a stall can cause is made good at once by a jump with a short
// crossfade. Tracks that sum past full scale go through one limiter.
// Constructed, sources added and removed on any thread (the GUI thread in the
// program); mix() on the thread of the sound device (one mutex
// guards the stream state); the latency source is called from mix().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/AvPtr.h"
#include "platform/media/TimeBase.h"
#include "platform/sound/SoundTrackWorker.h"

namespace media {

class SoundMixer {
 public:
  SoundMixer();
  // A mixer with one source already added (tests of one player's sound).
  SoundMixer(std::vector<SoundTrackWorker*> tracks, std::shared_ptr<TimeBase> timeBase);
  ~SoundMixer();
  SoundMixer(const SoundMixer&) = delete;
  SoundMixer& operator=(const SoundMixer&) = delete;

  // A player's tracks join the stream (they must outlive their removal);
  // their samples are placed by timeBase. Returns the source's id.
  std::uint64_t addSource(std::vector<SoundTrackWorker*> tracks,
                          std::shared_ptr<TimeBase> timeBase);
  // After this the mixer no longer reads the source's tracks.
  void removeSource(std::uint64_t id);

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

 private:
  // Where a source's samples come from while it crossfades into a new place.
  enum class FadeFrom { Nothing, OldPlace };
  struct Source {
    std::uint64_t id = 0;
    std::vector<SoundTrackWorker*> tracks;
    std::shared_ptr<TimeBase> timeBase;
    TimeBase::Snapshot now;  // taken at the start of the pull
    bool following = false;  // playing, and placed for serial
    std::uint64_t serial = 0;
    // Track sample = stream input sample + shiftSamples: constant while the
    // source plays on, so its tracks advance with the stream.
    std::int64_t shiftSamples = 0;
    FadeFrom fadeFrom = FadeFrom::Nothing;
    std::int64_t oldShiftSamples = 0;  // while fading from the old place
  };

  double followLocked(double offSamples);
  void produceLocked(int frames);
  void mixSourceLocked(Source& s, float* block, int n);
  void limitLocked(float* out, int frames);
  void resetStreamLocked();

  std::atomic<double> latencySeconds_{0};

  std::mutex mutex_;  // guards every field below
  std::function<double(double)> latencySource_;
  std::vector<Source> sources_;
  std::vector<Source*> placing_;  // mix()'s scratch: sources placed afresh in this pull
  std::uint64_t nextId_ = 1;
  std::int64_t handedFrames_ = 0;  // output frames handed to the device since it started
  std::int64_t streamSample_ = 0;  // next input sample of the stream to produce
  SwrContextPtr resampler_;        // stereo float 48 kHz to the same, slightly stretched
  std::vector<float> input_;       // scratch: one block of mixed input
  std::vector<float> fade_;        // scratch: a source's samples at its old place
  std::vector<float> output_;      // resampled, not yet handed over (interleaved)
  double offAverageSamples_ = 0;   // weighted sum of how far ahead the sound is
  int offCount_ = 0;               // measurements in the sum since the last jump
  std::vector<double> offRecent_;  // the last few measurements, for a stall
  float gain_ = 1.0f;              // the limiter's, 1 unless tracks summed past full scale
};

}  // namespace media
