// The demux and decode worker of one sound track of a playing movie: decodes
// its pieces, resamples them to the mixer's format (48 kHz, stereo, float) and
// queues about half a second of samples, stamped with the seek serial and
// their unwrapped time in samples, so the next loop is decoded before the seam.
// Constructor, destructor and request(): GUI thread; mixInto(), peekInto():
// the mixer's thread; run() has a thread of its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/Composition.h"
#include "platform/media/TrackWalk.h"

namespace media {

class StreamDecoder;

class SoundTrackWorker {
 public:
  static constexpr int kRate = 48000;
  static constexpr int kChannels = 2;

  SoundTrackWorker(std::vector<Piece> pieces, double durationSeconds);
  ~SoundTrackWorker();

  // Decode from unwrapped time startSeconds for this serial; drops what is queued.
  void request(std::uint64_t serial, double startSeconds, bool looping);
  // Adds this track's samples of [startSample, startSample + frames) of this
  // serial to out (interleaved stereo), dropping what lies well before (a
  // little is kept, so that the mixer may jump back a short way).
  void mixInto(float* out, std::int64_t startSample, int frames, std::uint64_t serial);
  // The same, dropping nothing: the mixer reads the place it fades out of.
  void peekInto(float* out, std::int64_t startSample, int frames, std::uint64_t serial);
  // Whether samples from startSample on are queued (for tests and measurements).
  bool hasSamplesAt(std::int64_t startSample, std::uint64_t serial);

 private:
  struct Chunk {
    std::uint64_t serial = 0;
    std::int64_t startSample = 0;  // unwrapped
    std::vector<float> samples;    // interleaved
    std::int64_t endSample() const {
      return startSample + static_cast<std::int64_t>(samples.size()) / kChannels;
    }
  };
  void run();
  IntervalOutcome decodePiece(const Piece& piece, double fromSeconds, double loopBaseSeconds,
                              std::uint64_t serial);
  bool push(Chunk chunk);
  void addLocked(float* out, std::int64_t startSample, int frames, std::uint64_t serial) const;
  bool staleLocked(std::uint64_t serial) const {
    return quit_ || newRequest_ || request_.serial != serial;
  }

  const std::vector<Piece> pieces_;
  const double durationSeconds_;

  std::mutex mutex_;  // guards request_, newRequest_, quit_, queue_, queuedFrames_
  std::condition_variable wake_;
  TrackRequest request_;
  bool newRequest_ = false;
  bool quit_ = false;
  std::deque<Chunk> queue_;
  std::int64_t queuedFrames_ = 0;

  std::unique_ptr<StreamDecoder> decoder_;  // worker thread only
  std::thread thread_;                      // last: starts once everything above exists
};

}  // namespace media
