// The sound of a playing movie measured from outside, as a viewer hears it:
// a generated 1920x1080 30 fps H.264 movie with AAC 48 kHz stereo (left a
// steady 440 Hz tone, right a 1 kHz beep on exactly the frames where the
// picture flashes white, a longer one at the start of each 10 s loop) is
// played through the engine to the private null sink of scripts/with-pulse.sh,
// whose monitor is recorded with parec (arrival times on the steady clock)
// while the player's picture is read back every millisecond on the same clock.
// Printed, each against its goal and against the figures measured before the
// sound was made one continuous stream:
//  - discontinuities per minute of the steady tone, and the longest silence;
//  - sound minus picture (mean, sd, worst) over every beep;
//  - the silence and the largest step at each loop seam;
// quiet and beside four busy loops, each against a reference run in the same
// process under the same load: the same sound decoded by FFmpeg and played
// with pacat through the same sink. Then the processor time of playing with
// sound against without, in turns.
//   bench/sound/run.sh [BUILD_DIR] [WORK_DIR] [SECONDS]
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/media/Movie.h"
#include "platform/media/MoviePlayer.h"
#include "support/SoundMedia.h"

using media::MoviePlayer;
using namespace soundmedia;

namespace {

QString work;
QString file(const QString& name) {
  return QDir(work).filePath(name);
}

constexpr double kLoopSeconds = 10;

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// Four threads that only burn the processor, while they live.
class BusyLoops {
 public:
  BusyLoops() {
    for (int i = 0; i < 4; ++i)
      threads_.emplace_back([this] {
        volatile std::uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed)) x = x + 1;
      });
  }
  ~BusyLoops() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

struct Figures {
  double seconds = 0;
  int discontinuities = 0;
  double largestStep = 0;
  QString where;  // of the first few, into the recording
  double longestSilenceMs = 0;
  int offsets = 0;
  double meanMs = 0, sdMs = 0, worstMs = 0;
  int seams = 0;
  double seamSilenceMs = 0;  // the most at any seam
  double seamStep = 0;       // the largest at any seam
};

// What a listener finds in a recording; flashSeconds empty: no picture.
Figures analyse(const MonitorRecorder& rec, const std::vector<double>& flashSeconds) {
  Figures f;
  const auto& left = rec.left();
  const auto n = std::int64_t(left.size());
  const std::int64_t from = kRate / 100;  // the recorder's first 10 ms
  f.seconds = double(n - from) / kRate;
  const ToneCheck tone = checkTone(left, 440, from, n);
  f.discontinuities = tone.discontinuities;
  f.largestStep = tone.largestStep;
  f.longestSilenceMs = longestSilence(left, from, n) / 48.0;
  for (std::int64_t at : tone.at)
    f.where += QStringLiteral(" %1 s").arg(at / double(kRate), 0, 'f', 2);
  for (const Beep& beep : findBeeps(rec.right())) {
    if (beep.lengthFrames < kRate * 3 / 60) continue;  // the two-frame flash marks a seam
    ++f.seams;
    const std::int64_t a = beep.frame - kRate / 20, b = beep.frame + kRate / 20;
    f.seamSilenceMs = std::max(f.seamSilenceMs, longestSilence(left, a, b) / 48.0);
    f.seamStep = std::max(f.seamStep, checkTone(left, 440, a, b, 0.0).largestStep);
  }
  const std::vector<double> offsets = beepOffsetsMs(rec, flashSeconds);
  const Spread spread = spreadOf(offsets);
  f.offsets = int(offsets.size());
  f.meanMs = spread.mean;
  f.sdMs = spread.sd;
  f.worstMs = spread.worst;
  return f;
}

// Plays the movie looping and records seconds of the sink, reading the
// picture back every millisecond.
Figures playAndRecord(double seconds) {
  MoviePlayer player;
  playLooping(player, file("flash.mp4"), {480, 270});
  spin(3000);  // the null sink's first block of 2 s, and the start of play
  MonitorRecorder rec;
  if (!rec.start()) {
    std::fprintf(stderr, "cannot start parec\n");
    std::exit(1);
  }
  std::vector<double> flashes;
  {
    FlashWatch watch(player);
    while (rec.frames() < seconds * kRate) spin(100);
    flashes = watch.flashSeconds();
  }
  rec.stop();
  player.stop();
  return analyse(rec, flashes);
}

// The reference: the movie's sound decoded by FFmpeg, looped and played with
// pacat through the same sink.
Figures pacatReference(double seconds) {
  const QString raw = file("flash.raw");
  QProcess::execute(
      "ffmpeg", {"-loglevel", "error", "-y", "-i", file("flash.mp4"), "-t",
                 QString::number(kLoopSeconds), "-f", "f32le", "-ac", "2", "-ar", "48000", raw});
  QFile in(raw);
  if (!in.open(QIODevice::ReadOnly)) return {};
  const QByteArray loop = in.readAll();
  QByteArray all;
  for (int i = 0; i < int(seconds / kLoopSeconds) + 2; ++i) all += loop;
  QFile out(file("flash-looped.raw"));
  if (!out.open(QIODevice::WriteOnly)) return {};
  out.write(all);
  out.close();
  QProcess pacat;
  pacat.start("pacat", {"--raw", "--format=float32le", "--rate=48000", "--channels=2",
                        "--device=plenova_null", out.fileName()});
  pacat.waitForStarted();
  spin(1000);
  MonitorRecorder rec;
  rec.start();
  while (rec.frames() < seconds * kRate) spin(100);
  rec.stop();
  pacat.kill();
  pacat.waitForFinished();
  return analyse(rec, {});
}

const char* verdict(bool met) {
  return met ? "met" : "NOT MET";
}

void print(const char* title, const Figures& f, const Figures& reference) {
  const double minutes = f.seconds / 60;
  const double perMinute = f.discontinuities / minutes;
  std::printf("%s (%.0f s recorded)\n", title, f.seconds);
  std::printf(
      "  discontinuities   %6.2f a minute (%d, largest step %.3f%s%s); reference (pacat) %.2f a "
      "minute; goal 0: %s; before: %.0f a minute (1,355 in 124 s)\n",
      perMinute, f.discontinuities, f.largestStep, f.where.isEmpty() ? "" : ", at",
      qPrintable(f.where), reference.discontinuities / (reference.seconds / 60),
      verdict(f.discontinuities == 0), 1355 / (124.0 / 60));
  std::printf("  longest silence   %6.2f ms; reference %.2f ms; goal 0 (no dropout): %s\n",
              f.longestSilenceMs, reference.longestSilenceMs, verdict(f.longestSilenceMs == 0));
  if (f.offsets == 0) {
    std::printf("  sound - picture   (no picture)\n");
  } else {
    std::printf(
        "  sound - picture   mean %+.1f ms, sd %.1f ms, worst %+.1f ms over %d beeps; goal mean "
        "within +-20 ms, sd under 5 ms: %s; before: mean -84.8 ms, sd 6.4 ms\n",
        f.meanMs, f.sdMs, f.worstMs, f.offsets,
        verdict(f.offsets > 0 && std::abs(f.meanMs) <= 20 && f.sdMs < 5));
  }
  std::printf(
      "  loop seams        %d: silence at most %.2f ms, largest step %.3f; reference silence "
      "%.2f ms, step %.3f; goal no silence and no step (above 0.05): %s; before: 9.85 ms "
      "of silence at every seam\n",
      f.seams, f.seamSilenceMs, f.seamStep, reference.seamSilenceMs, reference.seamStep,
      verdict(f.seams > 0 && f.seamSilenceMs == 0 && f.seamStep <= 0.05));
  std::fflush(stdout);
}

double cpuOfPlaying(bool sound, double seconds) {
  MoviePlayer::setSoundEnabledForAll(sound);
  MoviePlayer player;
  playLooping(player, file("flash.mp4"), {480, 270});
  spin(2000);
  const double before = cpuSeconds();
  const double start = steadySeconds();
  spin(int(seconds * 1000));
  const double used = (cpuSeconds() - before) / (steadySeconds() - start);
  player.stop();
  MoviePlayer::setSoundEnabledForAll(true);
  return used;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  work = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::temp().filePath("plenova-bench-sound");
  const double seconds = argc > 2 ? std::atof(argv[2]) : 120;
  QDir().mkpath(work);
  if (!qEnvironmentVariableIsSet("PLENOVA_EXPECT_SOUND_DEVICE")) {
    std::fprintf(stderr, "run under scripts/with-pulse.sh (bench/sound/run.sh does)\n");
    return 1;
  }
  if (QFileInfo(file("flash.mp4")).size() <= 0) {
    std::printf("generating flash.mp4 (1920x1080 30 fps, %.0f s, AAC 48 kHz stereo)...\n",
                kLoopSeconds);
    std::fflush(stdout);
    if (!generateFlashMovie(file("flash.mp4"), {.width = 1920,
                                                .height = 1080,
                                                .fps = 30,
                                                .seconds = kLoopSeconds,
                                                .flashEverySeconds = 2})) {
      std::fprintf(stderr, "cannot generate the movie\n");
      return 1;
    }
  }
  spin(500);
  const Figures reference = pacatReference(seconds);
  print("reference: the decoded sound played with pacat", reference, reference);
  print("the engine, quiet", playAndRecord(seconds), reference);
  {
    BusyLoops busy;
    const Figures busyReference = pacatReference(seconds);
    print("reference beside four busy loops", busyReference, busyReference);
    print("the engine, beside four busy loops", playAndRecord(seconds), busyReference);
  }
  // Without and with sound in turns, so that the load of the rest of the
  // machine weighs on both alike; the medians of five turns of each.
  std::vector<double> without, with;
  const double turnSeconds = std::min(10.0, seconds);
  for (int turn = 0; turn < 5; ++turn) {
    without.push_back(cpuOfPlaying(false, turnSeconds));
    with.push_back(cpuOfPlaying(true, turnSeconds));
  }
  std::sort(without.begin(), without.end());
  std::sort(with.begin(), with.end());
  const double withoutMedian = without[without.size() / 2], withMedian = with[with.size() / 2];
  std::printf(
      "processor: %.1f %% of a core with sound, %.1f %% without (medians of 5 turns of %.0f s): "
      "sound costs %+.1f %% of a core (ratio %.2f); goal at most 2 %%: %s; before: about 1 %%\n",
      withMedian * 100, withoutMedian * 100, turnSeconds, (withMedian - withoutMedian) * 100,
      withoutMedian > 0 ? withMedian / withoutMedian : 0.0,
      verdict(withMedian - withoutMedian <= 0.02));
  return 0;
}
