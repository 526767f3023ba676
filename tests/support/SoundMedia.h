// Sound measured from outside, for the tests and the benchmarks: a generated
// movie whose left channel is a steady tone and whose right channel beeps on
// exactly the frames where the picture flashes white; the private null sink's
// monitor recorded with parec, each sample's arrival on the steady clock; and
// what a listener would find in the recording (discontinuities in the tone,
// beeps, silences).
// A recorder is used by one thread; the analysis functions by any.
#pragma once

#include <QSize>
#include <QString>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace media {
class MoviePlayer;
}

namespace soundmedia {

constexpr int kRate = 48000;

struct FlashSpec {
  int width = 320;
  int height = 180;
  int fps = 30;
  double seconds = 10;
  double toneHz = 440;     // left, all through; whole cycles per loop keep it continuous
  double toneLevel = 0.5;  // of full scale
  double beepHz = 1000;    // right, only on the flash frames
  double flashEverySeconds = 2;
  // The first flash of the movie lasts two frames (a longer beep): it marks
  // the loop seam in a recording.
};

// Writes an H.264 + AAC (48 kHz stereo) MP4 movie with FFmpeg's command-line
// tool, from its generated sources.
bool generateFlashMovie(const QString& path, const FlashSpec& spec);
// A movie with a tone of this level and frequency on both channels, its
// sound at rateHz.
bool generateToneMovie(const QString& path, double seconds, double hz, double level,
                       int rateHz = 48000);

// The monitor of the private null sink (scripts/with-pulse.sh), recorded as
// 48 kHz stereo float while the recorder lives between start() and stop().
class MonitorRecorder {
 public:
  ~MonitorRecorder();
  bool start();
  void stop();
  std::int64_t frames() const { return frames_.load(); }  // recorded so far
  // After stop(): the channels, and when each frame arrived (steady clock,
  // seconds): the earliest arrival consistent with all reads at a steady rate.
  const std::vector<float>& left() const { return left_; }
  const std::vector<float>& right() const { return right_; }
  double arrivalSeconds(std::int64_t frame) const { return originSeconds_ + double(frame) / kRate; }

 private:
  void read();
  int pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
  std::atomic<std::int64_t> frames_{0};
  std::mutex mutex_;       // guards the fields below while reading
  std::vector<char> raw_;  // as parec wrote it
  double originSeconds_ = 1e300;
  std::vector<float> left_, right_;
};

double steadySeconds();  // the steady clock the players run on

// Discontinuities of a steady tone in [from, to): samples that do not follow
// from the two before them as a sine of this frequency does, by more than
// threshold (events closer than 10 ms count once). Also the largest such step.
struct ToneCheck {
  int discontinuities = 0;
  double largestStep = 0;
  std::vector<std::int64_t> at;  // frames of the first few
};
ToneCheck checkTone(const std::vector<float>& x, double hz, std::int64_t from, std::int64_t to,
                    double threshold = 0.05);

// Beeps: onsets of sound after at least 100 ms of silence, with their length.
struct Beep {
  std::int64_t frame = 0;
  std::int64_t lengthFrames = 0;
};
std::vector<Beep> findBeeps(const std::vector<float>& x, double level = 0.05);

// The longest run of silence in [from, to), in frames: more than 4 samples in
// a row below 1 % of full scale (a tone at a tenth of full scale or more
// crosses zero faster); 0 when there is none.
std::int64_t longestSilence(const std::vector<float>& x, std::int64_t from, std::int64_t to);

// Shows player at size and plays the movie at path in a loop.
void playLooping(media::MoviePlayer& player, const QString& path, QSize size);

// Reads a player's picture back every millisecond while it lives and notes
// when a white one (in its middle) is first taken, on the steady clock.
// GUI thread.
class FlashWatch {
 public:
  explicit FlashWatch(media::MoviePlayer& player);
  const std::vector<double>& flashSeconds() const { return flashSeconds_; }

 private:
  QTimer look_;
  bool white_ = false;
  std::vector<double> flashSeconds_;
};

// Sound minus picture: for each beep in the right channel of a recording,
// its arrival less the nearest time a flash was seen (steady clock), in ms;
// beeps with no flash within half a second are left out.
std::vector<double> beepOffsetsMs(const MonitorRecorder& recorder,
                                  const std::vector<double>& flashSeconds);
struct Spread {
  double mean = 0, sd = 0, worst = 0;  // worst: the one furthest from 0
};
Spread spreadOf(const std::vector<double>& values);

// Power of one frequency per sample (Goertzel) in [from, to).
double powerAt(const std::vector<float>& x, double hz, std::int64_t from, std::int64_t to);

}  // namespace soundmedia
