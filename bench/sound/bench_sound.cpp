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
// with pacat through the same sink. Then the same with the whole machine
// loaded by stress-ng (--cpu 8 --vm 4 --vm-bytes 384M --hdd 2 --hdd-bytes
// 256M --fork 4, what a parallel build beside it does) and this process
// pinned to two cores, against pacat asking 200 ms (--latency-msec=200) on
// the same cores: the dropouts, and the sound the server holds queued for
// each stream ("Buffer Latency" of pactl list sink-inputs, sampled every
// 250 ms). Then the processor time of playing with sound against without, in
// turns, and that of the thread that fills the sound server. Each part
// prints the load average: other programs running on the machine count.
//   bench/sound/run.sh [BUILD_DIR] [WORK_DIR] [SECONDS]
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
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

// What the sound server holds queued for the playing stream ("Buffer
// Latency" of its only sink input), read every 250 ms while it lives.
class QueueWatch {
 public:
  QueueWatch() : thread_([this] { watch(); }) {}
  ~QueueWatch() {
    stop_ = true;
    thread_.join();
  }
  std::vector<double> queuedMs() {
    std::lock_guard lock(mutex_);
    return queuedMs_;
  }

 private:
  void watch() {
    while (!stop_) {
      if (FILE* pactl = popen("pactl list sink-inputs 2>/dev/null", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, pactl)) {
          double us = 0;
          if (std::sscanf(line, " Buffer Latency: %lf usec", &us) == 1) {
            std::lock_guard lock(mutex_);
            queuedMs_.push_back(us / 1000);
          }
        }
        pclose(pactl);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<double> queuedMs_;
  std::thread thread_;
};

// The whole machine loaded, as a parallel build beside the client loads it,
// while it lives.
class StressNg {
 public:
  StressNg() {
    process_.start("stress-ng",
                   {"--cpu", "8", "--vm", "4", "--vm-bytes", "384M", "--hdd", "2", "--hdd-bytes",
                    "256M", "--fork", "4", "--temp-path", QDir::tempPath(), "--quiet"});
    started_ = process_.waitForStarted(5000);
    spin(2000);  // its workers up
  }
  ~StressNg() {
    process_.terminate();
    if (!process_.waitForFinished(10000)) process_.kill();
    process_.waitForFinished();
  }
  bool started() const { return started_; }

 private:
  QProcess process_;
  bool started_ = false;
};

// Every thread of this process, and those it starts later, kept to the
// given cores while it lives (as taskset -a would).
class Pinned {
 public:
  explicit Pinned(const QString& cores) { apply(cores); }
  ~Pinned() { apply(QStringLiteral("0-%1").arg(std::thread::hardware_concurrency() - 1)); }

 private:
  static void apply(const QString& cores) {
    QProcess taskset;
    taskset.setStandardOutputFile(QProcess::nullDevice());
    taskset.start("taskset", {"-a", "-p", "-c", cores, QString::number(getpid())});
    taskset.waitForFinished();
  }
};

QString loadAverage() {
  QFile file("/proc/loadavg");
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("?");
  return QString::fromLatin1(file.readAll()).section(' ', 0, 2);
}

// Runs of silence as longestSilence() finds them (more than 4 samples in a
// row below 1 % of full scale), and how many there are.
int silences(const std::vector<float>& x, std::int64_t from, std::int64_t to) {
  int count = 0;
  std::int64_t run = 0;
  for (std::int64_t i = from; i < to; ++i) {
    run = std::abs(x[i]) < 0.01f ? run + 1 : 0;
    if (run == 5) ++count;
  }
  return count;
}

struct Figures {
  double seconds = 0;
  int discontinuities = 0;
  double largestStep = 0;
  QString where;  // of the first few, into the recording
  double longestSilenceMs = 0;
  int silences = 0;
  std::vector<double> queuedMs;  // what the server held queued, as sampled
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
  f.silences = silences(left, from, n);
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
  std::vector<double> queuedMs;
  {
    QueueWatch queue;
    FlashWatch watch(player);
    while (rec.frames() < seconds * kRate) spin(100);
    flashes = watch.flashSeconds();
    queuedMs = queue.queuedMs();
  }
  rec.stop();
  player.stop();
  Figures f = analyse(rec, flashes);
  f.queuedMs = std::move(queuedMs);
  return f;
}

// The reference: the movie's sound decoded by FFmpeg, looped and played with
// pacat through the same sink.
Figures pacatReference(double seconds, const QStringList& pacatOptions = {},
                       const QString& cores = {}) {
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
  QStringList arguments = {"--raw", "--format=float32le", "--rate=48000", "--channels=2",
                           "--device=plenova_null"};
  arguments << pacatOptions << out.fileName();
  QProcess pacat;
  if (cores.isEmpty()) {
    pacat.start("pacat", arguments);
  } else {
    pacat.start("taskset", QStringList{"-c", cores, "pacat"} + arguments);
  }
  pacat.waitForStarted();
  spin(1000);
  MonitorRecorder rec;
  rec.start();
  std::vector<double> queuedMs;
  {
    QueueWatch queue;
    while (rec.frames() < seconds * kRate) spin(100);
    queuedMs = queue.queuedMs();
  }
  rec.stop();
  pacat.kill();
  pacat.waitForFinished();
  Figures f = analyse(rec, {});
  f.queuedMs = std::move(queuedMs);
  return f;
}

const char* verdict(bool met) {
  return met ? "met" : "NOT MET";
}

QString queueOf(std::vector<double> queuedMs) {
  if (queuedMs.empty()) return QStringLiteral("(not seen)");
  std::sort(queuedMs.begin(), queuedMs.end());
  return QStringLiteral("least %1 ms, median %2 ms, most %3 ms (%4 looks)")
      .arg(queuedMs.front(), 0, 'f', 0)
      .arg(queuedMs[queuedMs.size() / 2], 0, 'f', 0)
      .arg(queuedMs.back(), 0, 'f', 0)
      .arg(queuedMs.size());
}

void print(const char* title, const Figures& f, const Figures& reference) {
  const double minutes = f.seconds / 60;
  const double perMinute = f.discontinuities / minutes;
  std::printf("%s (%.0f s recorded; load average %s)\n", title, f.seconds,
              qPrintable(loadAverage()));
  std::printf(
      "  discontinuities   %6.2f a minute (%d, largest step %.3f%s%s); reference (pacat) %.2f a "
      "minute; goal 0: %s; before: %.0f a minute (1,355 in 124 s)\n",
      perMinute, f.discontinuities, f.largestStep, f.where.isEmpty() ? "" : ", at",
      qPrintable(f.where), reference.discontinuities / (reference.seconds / 60),
      verdict(f.discontinuities == 0), 1355 / (124.0 / 60));
  std::printf(
      "  silences          %d, the longest %.2f ms; reference %d, %.2f ms; goal 0 (no dropout): "
      "%s\n",
      f.silences, f.longestSilenceMs, reference.silences, reference.longestSilenceMs,
      verdict(f.longestSilenceMs == 0));
  std::printf("  queued in server  %s; reference %s\n", qPrintable(queueOf(f.queuedMs)),
              qPrintable(queueOf(reference.queuedMs)));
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

// Processor seconds used so far by this process's threads of that name
// (their name as the kernel knows it, at most 15 characters).
double threadCpuSeconds(const char* name) {
  double total = 0;
  const long ticks = sysconf(_SC_CLK_TCK);
  for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm("/proc/self/task/" + task + "/comm");
    if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name) continue;
    QFile stat("/proc/self/task/" + task + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QString line = QString::fromLatin1(stat.readAll());
    // After the name in parentheses: state is field 3, utime 14, stime 15.
    const QStringList fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 12) total += (fields[11].toDouble() + fields[12].toDouble()) / ticks;
  }
  return total;
}

struct Cpu {
  double process = 0;      // of a core
  double soundThread = 0;  // the threads that fill the sound server
};

Cpu cpuOfPlaying(bool sound, double seconds) {
  MoviePlayer::setSoundEnabledForAll(sound);
  MoviePlayer player;
  playLooping(player, file("flash.mp4"), {480, 270});
  spin(2000);
  const double before = cpuSeconds();
  const double threadsBefore = threadCpuSeconds("sound output") + threadCpuSeconds("threaded-ml");
  const double start = steadySeconds();
  spin(int(seconds * 1000));
  const double elapsed = steadySeconds() - start;
  Cpu used;
  used.process = (cpuSeconds() - before) / elapsed;
  used.soundThread =
      (threadCpuSeconds("sound output") + threadCpuSeconds("threaded-ml") - threadsBefore) /
      elapsed;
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
  // Which parts to run (all by default): quiet, busy, stress, cpu.
  const QStringList parts =
      (argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("quiet,busy,stress,cpu"))
          .split(',');
  spin(500);
  if (parts.contains("quiet")) {
    const Figures reference = pacatReference(seconds);
    print("reference: the decoded sound played with pacat", reference, reference);
    print("the engine, quiet", playAndRecord(seconds), reference);
  }
  if (parts.contains("busy")) {
    BusyLoops busy;
    const Figures busyReference = pacatReference(seconds);
    print("reference beside four busy loops", busyReference, busyReference);
    print("the engine, beside four busy loops", playAndRecord(seconds), busyReference);
  }
  if (parts.contains("stress")) {
    StressNg stress;
    if (!stress.started()) {
      std::fprintf(stderr, "cannot start stress-ng (Debian package stress-ng)\n");
      return 1;
    }
    // Both on the same two cores, their recorder too.
    Pinned pinned(QStringLiteral("0,1"));
    const Figures stressReference = pacatReference(seconds, {"--latency-msec=200"});
    print("reference beside stress-ng, on two cores: pacat --latency-msec=200", stressReference,
          stressReference);
    print("the engine beside stress-ng, on two cores", playAndRecord(seconds), stressReference);
    std::printf(
        "  before (QAudioSink, 60 s runs): 1-3 discontinuities and 1-2 silences of 10-80 ms, "
        "50-80 ms queued; pacat 0 and 0, 120 ms queued\n");
  }
  if (parts.contains("cpu")) {
    // Without and with sound in turns, so that the load of the rest of the
    // machine weighs on both alike; the medians of five turns of each.
    std::vector<double> without, with, thread;
    const double turnSeconds = std::min(10.0, seconds);
    for (int turn = 0; turn < 5; ++turn) {
      without.push_back(cpuOfPlaying(false, turnSeconds).process);
      const Cpu on = cpuOfPlaying(true, turnSeconds);
      with.push_back(on.process);
      thread.push_back(on.soundThread);
    }
    std::sort(without.begin(), without.end());
    std::sort(with.begin(), with.end());
    std::sort(thread.begin(), thread.end());
    const double withoutMedian = without[without.size() / 2], withMedian = with[with.size() / 2];
    std::printf(
        "processor (load average %s): %.1f %% of a core with sound, %.1f %% without (medians of "
        "5 turns of %.0f s): sound costs %+.1f %% of a core (ratio %.2f); goal at most 2 %%: %s; "
        "before: +2.2 to +4.0 %%\n",
        qPrintable(loadAverage()), withMedian * 100, withoutMedian * 100, turnSeconds,
        (withMedian - withoutMedian) * 100, withoutMedian > 0 ? withMedian / withoutMedian : 0.0,
        verdict(withMedian - withoutMedian <= 0.02));
    std::printf(
        "  the thread that fills the sound server: %.2f %% of a core (median); before: 1.2-1.5 %% "
        "(\"sound output\") + 1.3-1.7 %% (Qt's \"threaded-ml\")\n",
        thread[thread.size() / 2] * 100);
  }
  return 0;
}
