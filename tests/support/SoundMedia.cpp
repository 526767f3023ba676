/*
 * Makes test movies with the ffmpeg tool, records the null sink's monitor through a parec child
 * process, and measures the recording. A MonitorRecorder spawns parec in start(), gathers its raw
 * stereo floats on a reader thread, and only splits them into left() and right() in stop(), so the
 * channels are empty or stale until stop() returns. The analysis functions take one channel at
 * kRate frames per second. beepOffsetsMs ties beeps in the recording to FlashWatch's flash times,
 * since both use steadySeconds.
 */
#include "support/SoundMedia.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/media/Movie.h"
#include "platform/media/MoviePlayer.h"

// The process environment, passed to parec unchanged.
extern char** environ;

namespace soundmedia {

// Only differences between two values mean anything; the epoch is whatever the steady clock uses.
double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool generateFlashMovie(const QString& path, const FlashSpec& s) {
  // One frame's length as an expression, for example "1/30" at 30 fps.
  const QString frame = QStringLiteral("1/%1").arg(s.fps);
  // A flash on frame 0 of every period, and on frame 1 of the movie as well.
  const QString flashOn =
      QStringLiteral("eq(mod(n\\,%1)\\,0)+eq(n\\,1)").arg(std::lround(s.flashEverySeconds * s.fps));
  // The enable sum is non-zero on frame n when n is a multiple of the period or n is 1. With 30
  // fps and a 2 s period that is every 60th frame, plus frame 1.
  const QString video = QStringLiteral(
                            "color=c=black:s=%1x%2:r=%3:d=%4,"
                            "drawbox=c=white:t=fill:enable='%5'")
                            .arg(s.width)
                            .arg(s.height)
                            .arg(s.fps)
                            .arg(s.seconds)
                            .arg(flashOn);
  // The gate is the first frame's time in each period, plus the second frame's time once at the
  // movie's start. At 30 fps the beep lasts 0 to 33.3 ms of every 2 s, and the first one runs on
  // until one sample before 66.7 ms.
  const QString beepOn = QStringLiteral("(lt(mod(t\\,%1)\\,%2)+between(t\\,%2\\,2*%2-1/48000))")
                             .arg(s.flashEverySeconds)
                             .arg(frame);
  // Left carries the steady tone and right the beep, at the same level, with the gate multiplying
  // the beep.
  const QString audio = QStringLiteral(
                            "aevalsrc=exprs='%1*sin(2*PI*%2*t)|%1*sin(2*PI*%3*t)*%4':"
                            "s=48000:d=%5")
                            .arg(s.toneLevel)
                            .arg(s.toneHz)
                            .arg(s.beepHz)
                            .arg(beepOn)
                            .arg(s.seconds);
  // The keyframe interval is one second of frames, and -shortest ends the file with the shorter
  // source. Any non-zero result, including ffmpeg failing to start, gives false.
  return QProcess::execute("ffmpeg", {"-loglevel",
                                      "error",
                                      "-y",
                                      "-f",
                                      "lavfi",
                                      "-i",
                                      video,
                                      "-f",
                                      "lavfi",
                                      "-i",
                                      audio,
                                      "-c:v",
                                      "libx264",
                                      "-preset",
                                      "veryfast",
                                      "-pix_fmt",
                                      "yuv420p",
                                      "-g",
                                      QString::number(s.fps),
                                      "-c:a",
                                      "aac",
                                      "-b:a",
                                      "192k",
                                      "-ar",
                                      "48000",
                                      "-ac",
                                      "2",
                                      "-shortest",
                                      path}) == 0;
}

// A small gray picture at 10 fps. The tone is generated at 48 kHz and then resampled to rateHz by
// -ar.
bool generateToneMovie(const QString& path, double seconds, double hz, double level, int rateHz) {
  const QString video = QStringLiteral("color=c=gray:s=64x36:r=10:d=%1").arg(seconds);
  const QString audio = QStringLiteral(
                            "aevalsrc=exprs='%1*sin(2*PI*%2*t)|%1*sin(2*PI*%2*t)':"
                            "s=48000:d=%3")
                            .arg(level)
                            .arg(hz)
                            .arg(seconds);
  return QProcess::execute("ffmpeg", {"-loglevel", "error",   "-y",
                                      "-f",        "lavfi",   "-i",
                                      video,       "-f",      "lavfi",
                                      "-i",        audio,     "-c:v",
                                      "libx264",   "-preset", "veryfast",
                                      "-c:a",      "aac",     "-b:a",
                                      "192k",      "-ar",     QString::number(rateHz),
                                      "-ac",       "2",       "-shortest",
                                      path}) == 0;
}

MonitorRecorder::~MonitorRecorder() {
  stop();
}

// On failure nothing is started and pid_ and fd_ are left as they were.
bool MonitorRecorder::start() {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Inside the child, parec's stdout becomes the pipe's write end, and both original descriptors
  // are closed.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  // Small fragments, so that each read's arrival says when its sound came.
  const char* argv[] = {"parec",
                        "--device=plenova_null.monitor",
                        "--raw",
                        "--format=float32le",
                        "--rate=48000",
                        "--channels=2",
                        "--latency-msec=5",
                        nullptr};
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "parec", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent keeps only the read end. Closing the write end here lets read() see end-of-file
  // once parec exits.
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    return false;
  }
  pid_ = pid;
  fd_ = pipeFds[0];
  // Started last, because the thread reads fd_.
  reader_ = std::thread([this] { read(); });
  return true;
}

void MonitorRecorder::read() {
  // The time is taken right after each read returns. Trailing bytes of a partial frame stay in
  // raw_ until the rest arrives.
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    const double t = steadySeconds();
    if (n <= 0) break;
    std::lock_guard lock(mutex_);
    raw_.insert(raw_.end(), buffer.data(), buffer.data() + n);
    const auto framesSoFar = static_cast<std::int64_t>(raw_.size() / (2 * sizeof(float)));
    // The arrival of frame 0 is this read's time less the duration of all frames so far, and the
    // minimum is kept. A read ending at 4800 frames at t = 10.105 gives 10.005; a later one ending
    // at 9600 frames at 10.2 lowers it to 10.0.
    originSeconds_ = std::min(originSeconds_, t - double(framesSoFar) / kRate);
    frames_.store(framesSoFar);
  }
}

// SIGTERM ends parec, which closes the pipe and ends the reader thread; the thread must be joined
// before fd_ is closed. pid_ and fd_ are reset, so a second call, as from the destructor, only
// redoes the split from raw_.
void MonitorRecorder::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  std::lock_guard lock(mutex_);
  left_.clear();
  right_.clear();
  const size_t frames = raw_.size() / (2 * sizeof(float));
  left_.resize(frames);
  right_.resize(frames);
  // De-interleaves the raw bytes as left, right pairs; a trailing partial frame is dropped.
  for (size_t i = 0; i < frames; ++i) {
    float pair[2];
    std::memcpy(pair, raw_.data() + i * sizeof(pair), sizeof(pair));
    left_[i] = pair[0];
    right_[i] = pair[1];
  }
}

// A pure sine at hz satisfies x[n+1] + x[n-1] = k·x[n], so the step is how far a sample misses
// that. At 440 Hz, k is about 1.9967. The range is narrowed to [1, size-1) so both neighbours
// exist.
ToneCheck checkTone(const std::vector<float>& x, double hz, std::int64_t from, std::int64_t to,
                    double threshold) {
  ToneCheck check;
  const double k = 2 * std::cos(2 * M_PI * hz / kRate);
  from = std::max<std::int64_t>(from, 1);
  to = std::min<std::int64_t>(to, std::int64_t(x.size()) - 1);
  std::int64_t last = -kRate;
  for (std::int64_t n = from; n < to; ++n) {
    const double step = std::abs(x[n + 1] + x[n - 1] - k * x[n]);
    if (step <= threshold) continue;
    check.largestStep = std::max(check.largestStep, step);
    // last moves on every large step, so a burst counts once until it has paused for more than 480
    // frames (10 ms). Starting last at -kRate lets the first step count.
    if (n - last > kRate / 100) {
      ++check.discontinuities;
      if (check.at.size() < 10) check.at.push_back(n);
    }
    last = n;
  }
  return check;
}

std::vector<Beep> findBeeps(const std::vector<float>& x, double level) {
  std::vector<Beep> beeps;
  // 4800 frames, which is 100 ms.
  const std::int64_t quiet = kRate / 10;
  std::int64_t lastLoud = -quiet - 1;
  for (std::int64_t n = 0; n < std::int64_t(x.size()); ++n) {
    if (std::abs(x[n]) < level) continue;
    // A loud sample starts a beep only after more than 4800 quiet frames and only past frame 4800.
    // Sound already playing at the recording's start is never taken as an onset.
    if (n - lastLoud > quiet && n > quiet) beeps.push_back({n, 0});
    lastLoud = n;
    // The length runs to the latest loud sample, inclusive. Loud samples at 10000 and 11000 with
    // quieter ones between give {10000, 1001}.
    if (!beeps.empty()) beeps.back().lengthFrames = n - beeps.back().frame + 1;
  }
  return beeps;
}

std::int64_t longestSilence(const std::vector<float>& x, std::int64_t from, std::int64_t to) {
  from = std::max<std::int64_t>(from, 0);
  to = std::min<std::int64_t>(to, std::int64_t(x.size()));
  std::int64_t longest = 0, run = 0;
  for (std::int64_t n = from; n < to; ++n) {
    run = std::abs(x[n]) < 0.01 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // Runs of 4 or fewer come from zero crossings and give 0. A run of 5 is returned as 5.
  return longest > 4 ? longest : 0;
}

void playLooping(media::MoviePlayer& player, const QString& path, QSize size) {
  player.resize(size);
  player.show();
  player.setMovie(media::Movie::open(path));
  player.setLooping(true);
  player.play();
}

FlashWatch::FlashWatch(media::MoviePlayer& player) {
  look_.setTimerType(Qt::PreciseTimer);
  // The player is captured by reference and must outlive the watch. The timer dies with the watch,
  // and the connection with it.
  QObject::connect(&look_, &QTimer::timeout, [this, &player] {
    const QImage image = player.currentFrameImage();
    const bool white =
        !image.isNull() && qGray(image.pixel(image.width() / 2, image.height() / 2)) > 128;
    // Only a black-to-white change is noted, so a two-frame flash gives one time. A null image
    // counts as not white.
    if (white && !white_) flashSeconds_.push_back(steadySeconds());
    white_ = white;
  });
  look_.start(1);
}

std::vector<double> beepOffsetsMs(const MonitorRecorder& recorder,
                                  const std::vector<double>& flashSeconds) {
  std::vector<double> offsets;
  // Returns early so that min_element never gets an empty range to dereference.
  if (flashSeconds.empty()) return offsets;
  for (const Beep& beep : findBeeps(recorder.right())) {
    const double heard = recorder.arrivalSeconds(beep.frame);
    const auto nearest = std::min_element(
        flashSeconds.begin(), flashSeconds.end(),
        [&](double a, double b) { return std::abs(a - heard) < std::abs(b - heard); });
    // Positive means the sound came after the picture. A beep at 12.040 s near a flash at 12.015 s
    // gives +25 ms.
    const double ms = (heard - *nearest) * 1000;
    if (std::abs(ms) < 500) offsets.push_back(ms);
  }
  return offsets;
}

// Population spread: it divides by N, not N-1. For {-3, 1, 2} the mean is 0, sd is about 2.16 and
// worst is -3; among equal magnitudes the first is kept.
Spread spreadOf(const std::vector<double>& values) {
  Spread s;
  if (values.empty()) return s;
  for (double v : values) {
    s.mean += v / double(values.size());
    if (std::abs(v) > std::abs(s.worst)) s.worst = v;
  }
  for (double v : values) s.sd += (v - s.mean) * (v - s.mean) / double(values.size());
  s.sd = std::sqrt(s.sd);
  return s;
}

// Goertzel recurrence over the clamped range; an empty or inverted range gives 0.
double powerAt(const std::vector<float>& x, double hz, std::int64_t from, std::int64_t to) {
  from = std::max<std::int64_t>(from, 0);
  to = std::min<std::int64_t>(to, std::int64_t(x.size()));
  if (to <= from) return 0;
  const double k = 2.0 * std::cos(2.0 * M_PI * hz / kRate);
  double s1 = 0, s2 = 0;
  for (std::int64_t n = from; n < to; ++n) {
    const double s0 = x[n] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // The squared magnitude at hz, divided by the number of samples, so windows of different lengths
  // compare.
  return (s1 * s1 + s2 * s2 - k * s1 * s2) / double(to - from);
}

}  // namespace soundmedia
