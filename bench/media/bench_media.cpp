// Figures of the movie facility, each against a reference measured in the same
// run on the same generated 1920x1080 30 fps H.264 movies:
//  - CPU seconds per second of playback of one player, against FFmpeg's
//    decode-only floor (ffmpeg -f null) and mpv (--vo=x11) in a same-size window;
//  - loop period error over 10 runs of 10 loops of a 3 s movie, quiet and with
//    four busy loops beside it, and frames dropped or repeated;
//  - time to the first right frame after a position write (key frames 1 s, 10 s);
//  - picture-at-a-position latency;
//  - composing a reference movie from a 10 MB and a 1 GB source;
//  - the first picture after a movie is set and played, 1080p and 2160p;
//  - CPU and peak memory of 6 players of one 1080p movie (as the Mirrored
//    mode shows it) against 1 player, against FFmpeg decoding it once and
//    converting it for six outputs, and of 1 player against ffmpeg -re;
//  - the first right frame after a position write to a stopped player, first
//    use in a process and later uses, key frames 1 s and 10 s, quiet and
//    beside four busy loops, against one thread decoding to the same frames;
//  - resident memory of a player settled after a far seek, 720p with key
//    frames 10 s apart, against one that never made one;
//  - resident memory of three mirrored players of a 720p movie with key
//    frames 10 s apart, sent 25, -17 and 30 s away as a server's clock
//    jumps, against the same players left to play on;
//  - peak memory of a 2,000,000 x 1 FFV1 movie, one player and three
//    mirrored, against the 1080p movie in the same arrangement.
// Needs an X display (run.sh provides Xvfb). Argument: a work folder that
// keeps the generated movies between runs.
#include <sys/resource.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/media/EditableMovie.h"
#include "platform/media/FrameConverter.h"
#include "platform/media/Movie.h"
#include "platform/media/MoviePlayer.h"
#include "platform/media/StreamDecoder.h"
#include "platform/media/WindowPresenter.h"
#include "support/TestMedia.h"

namespace {

QString work;
QString file(const QString& name) {
  return QDir(work).filePath(name);
}

double cpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void ensure(const QString& name, const testmedia::Spec& spec) {
  if (QFileInfo(file(name)).size() > 0) return;
  std::printf("  generating %s (%dx%d, %.0f fps, %.0f s, key frames %.0f s, %d kbps)...\n",
              qPrintable(name), spec.width, spec.height, spec.fps, spec.seconds,
              spec.keyframeIntervalSeconds, spec.bitRateKbps);
  std::fflush(stdout);
  if (!testmedia::generate(file(name), spec)) {
    std::fprintf(stderr, "cannot generate %s\n", qPrintable(name));
    std::exit(1);
  }
}

// Runs the event loop for ms without spinning the processor.
void spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// Calls probe every millisecond from the event loop until it returns true or
// timeoutMs passes.
void poll(int timeoutMs, const std::function<bool()>& probe) {
  QEventLoop loop;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (probe()) loop.quit();
  });
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  tick.start(1);
  loop.exec();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double childCpu(const QString& program, const QStringList& args, double* wallSeconds) {
  const double before = cpuSeconds(RUSAGE_CHILDREN);
  QElapsedTimer wall;
  wall.start();
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(program, args);
  if (!p.waitForFinished(120000) || p.exitCode() != 0) return -1;
  if (wallSeconds) *wallSeconds = wall.elapsed() / 1000.0;
  return cpuSeconds(RUSAGE_CHILDREN) - before;
}

// The program shows its main window at start, well before a player gets a
// movie. Qt connects to the session bus when the first window shows, and
// where no bus runs (Xvfb here, a kiosk) libdbus forks to launch one: every
// page the process has written then faults once more at its next write. A
// child measuring a player's first frames starts as the program does, its
// main window (a stand-in, beside the player) shown first.
std::unique_ptr<QWidget> showProgramWindow() {
  auto window = std::make_unique<QWidget>();
  window->setGeometry(1920, 0, 640, 480);
  window->show();
  spin(500);
  return window;
}

std::unique_ptr<media::MoviePlayer> showPlayer(const QString& path) {
  auto player = std::make_unique<media::MoviePlayer>();
  player->setGeometry(0, 0, 1920, 1080);
  player->setMovie(media::Movie::open(path));
  player->setLooping(true);
  player->show();
  spin(300);
  return player;
}

// CPU per second of playback.
void cpuFigures(const QString& movie) {
  const double seconds = 8;
  double cpuPlayer = 0;
  int framesSeen = 0;
  {
    auto player = showPlayer(movie);
    player->play();
    spin(500);  // past the start-up
    const double before = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    // Frame numbers are not read here, nor pictures asked for: the player's
    // own work is what is measured.
    const std::uint64_t shownBefore = player->picturesShown();
    spin(static_cast<int>(seconds * 1000));
    framesSeen = static_cast<int>(player->picturesShown() - shownBefore);
    cpuPlayer = (cpuSeconds(RUSAGE_SELF) - before) / (wall.elapsed() / 1000.0);
  }
  const double movieSeconds = media::Movie::open(movie)->durationSeconds();
  const double floorCpu =
      childCpu("ffmpeg", {"-nostdin", "-loglevel", "error", "-i", movie, "-f", "null", "-"},
               nullptr) /
      movieSeconds;
  double mpvWall = 0;
  const double mpvCpuTotal =
      childCpu("mpv",
               {"--no-config", "--really-quiet", "--vo=x11", "--ao=null", "--no-audio",
                "--geometry=1920x1080+0+0", QString("--length=%1").arg(seconds), movie},
               &mpvWall);
  const double mpvCpu = mpvCpuTotal / seconds;
  std::printf("CPU seconds per second of playback (1920x1080 30 fps H.264, window 1920x1080):\n");
  std::printf("  player            %.3f   (%d frames drawn in %.0f s, %.1f fps)\n", cpuPlayer,
              framesSeen, seconds, framesSeen / seconds);
  std::printf("  ffmpeg -f null    %.3f   decode-only floor\n", floorCpu);
  if (mpvCpuTotal >= 0)
    std::printf("  mpv --vo=x11      %.3f   (wall %.1f s)\n", mpvCpu, mpvWall);
  else
    std::printf("  mpv --vo=x11      not measured (mpv failed)\n");
  std::printf("  ratio player/floor %.2fx (goal <= 1.2x)", cpuPlayer / floorCpu);
  if (mpvCpuTotal >= 0) std::printf(", player/mpv %.2fx (goal < 1x)", cpuPlayer / mpvCpu);
  std::printf("\n\n");
}

// One run of the loop figures, in a process of its own so that every run
// starts as a wall's player does (the program's main window shown, nothing
// of the X server's or the player's made before): a fresh player of the
// movie, the position written half a second before the end, play once that
// frame is on screen, then `loops` seams. Prints one line for loopFigures()
// to read.
int loopRunChild(const QString& movie, int loops) {
  const double period = media::Movie::open(movie)->durationSeconds();
  const int frames = static_cast<int>(std::lround(period * 30));
  const auto programWindow = showProgramWindow();
  auto player = showPlayer(movie);
  const double startSeconds = period - 0.5;
  const int startFrame = static_cast<int>(std::floor(startSeconds * 30 + 1e-6));
  QElapsedTimer waited;
  waited.start();
  player->setPosition(startSeconds);
  // Bounded: a seek that never lands shows as a wait of 10 s and a wrong frame.
  int atPlay = -1;
  poll(10000, [&] {
    atPlay = testmedia::readFrameNumber(player->currentFrameImage());
    return atPlay == startFrame;
  });
  const double waitMs = waited.nsecsElapsed() / 1e6;
  // Only pictures shown after play count: the one on screen now is not one.
  // (A new picture is told by the count of pictures taken: the player converts
  // each into the memory of the one before, so an image's key stays the same.)
  player->currentFrameImage();
  std::uint64_t lastShown = player->picturesShown();
  media::WindowPresenter* presenter = media::WindowPresenter::instance();
  const std::uint64_t madeBefore = presenter ? presenter->imagesMade() : 0;
  const std::uint64_t skippedBefore = presenter ? presenter->putsSkipped() : 0;
  player->play();
  QElapsedTimer wall;
  wall.start();
  // When frame 0 of each loop was seen, by loop (a loop whose frame 0 was
  // dropped has none, and the period is not measured across it).
  std::vector<std::pair<int, double>> seams;  // loop, seconds
  int first = -1, last = -1, loop = 0, dropped = 0, droppedFirstSecond = 0, repeated = 0;
  poll((loops + 2) * period * 1000, [&] {
    const QImage img = player->currentFrameImage();
    if (img.isNull() || player->picturesShown() == lastShown) return false;
    lastShown = player->picturesShown();
    const int n = testmedia::readFrameNumber(img);
    const double now = wall.nsecsElapsed() / 1e9;
    if (first < 0) first = n;
    if (last >= 0) {
      const int step = (n - last + frames) % frames;
      if (step == 0)
        ++repeated;
      else if (step > 1) {
        dropped += step - 1;
        if (now < 1.0) droppedFirstSecond += step - 1;
      }
    }
    if (last >= 0 && n >= 0 && n < last) ++loop;
    if (n == 0) seams.push_back({loop, now});
    last = n;
    return !seams.empty() && seams.back().first - seams.front().first >= loops;
  });
  std::vector<double> errors;
  for (size_t k = 1; k < seams.size(); ++k)
    if (seams[k].first == seams[k - 1].first + 1)
      errors.push_back(std::abs(seams[k].second - seams[k - 1].second - period) * 1000);
  const int measuredLoops = seams.empty() ? 0 : seams.back().first - seams.front().first;
  const double total =
      measuredLoops > 0
          ? (seams.back().second - seams.front().second - measuredLoops * period) * 1000
          : NAN;
  std::printf(
      "loop-run %d %.3f %.3f %.3f %d %d %d %d %.1f %d %llu %llu\n", measuredLoops, total,
      median(errors), errors.empty() ? 0.0 : *std::max_element(errors.begin(), errors.end()),
      dropped, repeated, atPlay, first, waitMs, droppedFirstSecond,
      static_cast<unsigned long long>(presenter ? presenter->imagesMade() - madeBefore : 0),
      static_cast<unsigned long long>(presenter ? presenter->putsSkipped() - skippedBefore : 0));
  return 0;
}

// Loop seams: 10 runs of 10 loops of a 3 s movie, each run a fresh process
// and player, quiet and then with four busy loops beside it. The seams'
// error is measured from pictures shown after play; frames dropped or
// repeated are counted around every seam and from the first frame on.
void loopFigures(const QString& movie, const QString& self) {
  const int runs = 10, loops = 10;
  auto runAll = [&](const char* label, const char* before) {
    std::printf("  %s:\n", label);
    std::vector<int> drops, early;
    std::vector<double> totals;
    for (int run = 0; run < runs; ++run) {
      QProcess p;
      p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
      p.start(self, {work, "loop-run", QString::number(loops), movie});
      if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        std::printf("    run %d failed\n", run + 1);
        continue;
      }
      const QList<QByteArray> v = p.readAllStandardOutput().trimmed().split('\n').last().split(' ');
      if (v.size() < 13 || v[0] != "loop-run") {
        std::printf("    run %d: no figures\n", run + 1);
        continue;
      }
      const int dropped = v[5].toInt();
      drops.push_back(dropped);
      early.push_back(v[10].toInt());
      totals.push_back(v[2].toDouble());
      std::printf(
          "    run %2d: %s loops, total period error %8.3f ms, single median %.3f worst %.3f ms, "
          "dropped %d (%d in the first second), repeated %d; on screen at play %s (after %s ms), "
          "first frame after play %s; shared-memory pictures made while playing %s, puts "
          "skipped %s\n",
          run + 1, v[1].constData(), v[2].toDouble(), v[3].toDouble(), v[4].toDouble(), dropped,
          early.back(), v[6].toInt(), v[7].constData(), v[9].constData(), v[8].constData(),
          v[11].constData(), v[12].constData());
    }
    QStringList perRun, perRunEarly;
    for (int d : drops) perRun << QString::number(d);
    for (int d : early) perRunEarly << QString::number(d);
    std::vector<double> absTotals;
    for (double t : totals) absTotals.push_back(std::abs(t));
    std::printf("    frames dropped per run: %s; in its first second: %s\n",
                qPrintable(perRun.join(' ')), qPrintable(perRunEarly.join(' ')));
    std::printf("    |total period error| over %d loops: median %.3f ms, worst %.3f ms\n", loops,
                median(absTotals),
                absTotals.empty() ? 0.0 : *std::max_element(absTotals.begin(), absTotals.end()));
    std::printf("    before the pictures were made ahead of play:\n%s", before);
  };
  std::printf(
      "Loop seams (3 s movie, %d runs of %d loops, each a fresh player in its own process;\n"
      "first frame on screen at play is frame 75, the written position's):\n",
      runs, loops);
  // The figures before are of this benchmark with the presenter that made
  // its pictures while playing, on the same machine, one run after the other.
  runAll("quiet",
         "      frames dropped per run: 2 0 0 1 0 3 1 1 2 0; in its first second: "
         "1 0 0 1 0 3 1 1 2 0\n"
         "      shared-memory pictures made while playing: 3 or 4 in every run\n"
         "      |total period error| over 10 loops: median 0.496 ms, worst 13.732 ms\n"
         "    goal: none made while playing, none dropped in the first second\n");
  std::vector<std::unique_ptr<QProcess>> busy;
  for (int i = 0; i < 4; ++i) {
    busy.push_back(std::make_unique<QProcess>());
    busy.back()->start("sh", {"-c", "while :; do :; done"});
    busy.back()->waitForStarted();
  }
  runAll("four busy loops beside it",
         "      frames dropped per run: 1 0 0 1 20 0 0 0 0 0; in its first second: "
         "1 0 0 1 18 0 0 0 0 0\n"
         "      shared-memory pictures made while playing: 2 to 4 in every run\n"
         "      |total period error| over 10 loops: median 0.374 ms, worst 6.656 ms\n"
         "    goal: 0 frames dropped in each of the 10 runs\n");
  for (auto& b : busy) {
    b->kill();
    b->waitForFinished();
  }
  std::printf("\n");
}

// Time until the frame of the clock's position is on screen after a write.
void seekFigures(const QString& movie, const char* label) {
  auto player = showPlayer(movie);
  player->play();
  spin(300);
  std::vector<double> ms;
  for (double target : {3.9, 11.5, 7.95, 15.8, 1.2, 18.6, 9.99, 5.5}) {
    QElapsedTimer t;
    t.start();
    player->setPosition(target);
    poll(10000, [&] {
      const int want = static_cast<int>(std::floor(player->position() * 30 + 1e-6));
      return testmedia::readFrameNumber(player->currentFrameImage()) == want;
    });
    ms.push_back(t.nsecsElapsed() / 1e6);
    spin(200);
  }
  std::printf("  key frames %-4s first right frame: median %.1f ms, worst %.1f ms\n", label,
              median(ms), *std::max_element(ms.begin(), ms.end()));
}

void pictureFigures(const QString& movie, const char* label) {
  std::vector<double> ms;
  for (double at : {0.5, 3.9, 7.95, 11.5, 15.8, 18.6}) {
    QElapsedTimer t;
    t.start();
    auto m = media::Movie::open(movie);
    const QImage img = m->pictureAt(at);
    ms.push_back(t.nsecsElapsed() / 1e6);
    if (testmedia::readFrameNumber(img) != static_cast<int>(std::floor(at * 30 + 1e-6)))
      std::printf("  WRONG picture at %.2f s\n", at);
  }
  std::printf(
      "  key frames %-4s open + picture at: median %.1f ms, worst %.1f ms (goal < 150 ms)\n", label,
      median(ms), *std::max_element(ms.begin(), ms.end()));
}

double composeMs(const QString& source) {
  std::vector<double> ms;
  for (int i = 0; i < 20; ++i) {
    QElapsedTimer t;
    t.start();
    {
      auto src = media::EditableMovie::open(source);
      auto filler = media::EditableMovie::open(file("filler"));
      auto mv = media::EditableMovie::create(file("tmp_0"));
      int track = mv->addVideoTrack(src->baseWidth(), src->baseHeight(), 1.0);
      mv->appendSegment(track, *filler, 1, 0.0, 30.0, false, false);
      for (int k = 1; k <= src->trackCount(); ++k) {
        if (src->trackMediaType(k) != "vide") continue;
        track = mv->addVideoTrack(src->baseWidth(), src->baseHeight(), src->trackFrameRate(k));
        mv->appendSegment(track, *src, k, 0.0, 30.0, false, false);
      }
    }
    ms.push_back(t.nsecsElapsed() / 1e6);
  }
  return median(ms);
}

// A program's CPU seconds per second of its run and its peak memory, as
// /usr/bin/time sees them.
struct Usage {
  double cpuPerSecond = -1;
  double peakMb = -1;
};
Usage measured(const QString& program, const QStringList& args) {
  const QString report = file("usage.txt");
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.setStandardOutputFile(QProcess::nullDevice());
  p.start("/usr/bin/time", QStringList{"-f", "%e %U %S %M", "-o", report, program} + args);
  if (!p.waitForFinished(180000) || p.exitCode() != 0) return {};
  QFile f(report);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QList<QByteArray> v = f.readAll().simplified().split(' ');
  if (v.size() < 4) return {};
  const double wall = v[0].toDouble();
  return {wall > 0 ? (v[1].toDouble() + v[2].toDouble()) / wall : -1, v[3].toDouble() / 1024.0};
}

// The child run of the mirrored figures: players of one movie in windows of
// a display's size, side by side, all playing for seconds.
int playersChild(const QString& movie, int players, double seconds) {
  std::vector<std::unique_ptr<media::MoviePlayer>> shown;
  for (int i = 0; i < players; ++i) {
    auto player = std::make_unique<media::MoviePlayer>();
    // Each on a monitor of its own (run.sh gives six), seen whole, as the
    // displays of a Mirrored presentation.
    player->setGeometry((i % 3) * 1920, (i / 3) * 1080, 1920, 1080);
    player->setMovie(media::Movie::open(movie));
    player->setLooping(true);
    player->show();
    shown.push_back(std::move(player));
  }
  for (auto& player : shown) player->play();
  spin(static_cast<int>(seconds * 1000));
  // Frames each player took, so that a figure from players that showed
  // nothing is seen for what it is.
  QString taken;
  for (auto& player : shown) taken += QString(" %1").arg(player->picturesShown());
  std::fprintf(stderr, "  (frames taken by each of %d players:%s)\n", players, qPrintable(taken));
  return 0;
}

void mirroredFigures(const QString& movie, const QString& self) {
  const double seconds = 10;
  auto players = [&](int n) {
    return measured(self, {work, "players", QString::number(n), QString::number(seconds), movie});
  };
  const Usage one = players(1);
  const Usage six = players(6);
  QStringList split{"-nostdin",
                    "-loglevel",
                    "error",
                    "-re",
                    "-t",
                    QString::number(seconds),
                    "-i",
                    movie,
                    "-filter_complex",
                    "split=6[o0][o1][o2][o3][o4][o5]"};
  for (int i = 0; i < 6; ++i)
    split << "-map" << QString("[o%1]").arg(i) << "-pix_fmt"
          << "bgra"
          << "-f"
          << "null"
          << "-";
  const Usage splitOnce = measured("ffmpeg", split);
  const Usage floor =
      measured("ffmpeg", {"-nostdin", "-loglevel", "error", "-re", "-t", QString::number(seconds),
                          "-i", movie, "-f", "null", "-"});
  std::printf("One 1920x1080 30 fps movie, players in 1920x1080 windows, %.0f s:\n", seconds);
  std::printf("  1 player                 CPU %.3f s/s, peak %.0f MB\n", one.cpuPerSecond,
              one.peakMb);
  std::printf("  6 players                CPU %.3f s/s, peak %.0f MB\n", six.cpuPerSecond,
              six.peakMb);
  std::printf("  ffmpeg -re split=6 bgra  CPU %.3f s/s, peak %.0f MB\n", splitOnce.cpuPerSecond,
              splitOnce.peakMb);
  std::printf("  ffmpeg -re -f null       CPU %.3f s/s, peak %.0f MB\n", floor.cpuPerSecond,
              floor.peakMb);
  std::printf("  6 players / 1 player: CPU %.2fx (goal <= 2x), memory %.2fx (goal <= 1.5x)\n",
              six.cpuPerSecond / one.cpuPerSecond, six.peakMb / one.peakMb);
  std::printf("  6 players / ffmpeg split=6: CPU %.2fx (goal <= 1.2x)\n",
              six.cpuPerSecond / splitOnce.cpuPerSecond);
  std::printf(
      "  1 player / ffmpeg -re -f null: CPU %.2fx (goal <= 1.15x), memory %.2fx "
      "(goal <= 1.1x)\n\n",
      one.cpuPerSecond / floor.cpuPerSecond, one.peakMb / floor.peakMb);
}

// One player of a 3840x2160 movie (looping) against ffmpeg decoding it as long.
void uhdFigures(const QString& movie, const QString& self) {
  const double seconds = 10;
  const Usage one = measured(self, {work, "players", "1", QString::number(seconds), movie});
  const Usage floor =
      measured("ffmpeg", {"-nostdin", "-loglevel", "error", "-re", "-stream_loop", "-1", "-t",
                          QString::number(seconds), "-i", movie, "-f", "null", "-"});
  std::printf("One 3840x2160 30 fps movie, one player in a 1920x1080 window, %.0f s:\n", seconds);
  std::printf("  1 player                 CPU %.3f s/s, peak %.0f MB\n", one.cpuPerSecond,
              one.peakMb);
  std::printf("  ffmpeg -re -f null       CPU %.3f s/s, peak %.0f MB\n", floor.cpuPerSecond,
              floor.peakMb);
  std::printf("  1 player / ffmpeg: CPU %.2fx, memory %.2fx (goal <= 1.1x)\n\n",
              one.cpuPerSecond / floor.cpuPerSecond, one.peakMb / floor.peakMb);
}

// From setMovie() and play() to the first picture of the movie on screen.
void firstPictureFigures(const QString& movie, const char* label) {
  std::vector<double> ms;
  for (int run = 0; run < 5; ++run) {
    media::MoviePlayer player;
    player.setGeometry(0, 0, 1920, 1080);
    player.show();
    spin(100);
    const auto opened = media::Movie::open(movie);
    QElapsedTimer t;
    t.start();
    player.setMovie(opened);
    player.play();
    bool shown = false;
    poll(10000, [&] {
      shown = testmedia::readFrameNumber(player.currentFrameImage()) >= 0;
      return shown;
    });
    ms.push_back(shown ? t.nsecsElapsed() / 1e6 : 1e9);
  }
  std::printf("  %s: median %.1f ms, worst %.1f ms\n", label, median(ms),
              *std::max_element(ms.begin(), ms.end()));
}

}  // namespace

// Filling a 1920x1080 window's pixels with a decoded frame: our converter
// against swscale's own, and against copying an already converted picture
// of the same size (what a display showing a picture converted for another
// would pay instead).
void convertFigures(const QString& movie) {
  media::MediaError error = media::MediaError::None;
  auto decoder =
      media::StreamDecoder::open(movie, 0, media::StreamDecoder::Threads::Adaptive, &error);
  media::FramePtr frame = media::makeFrame();
  double seconds = 0;
  if (!decoder || decoder->seek(0) != media::MediaError::None ||
      decoder->next(frame.get(), &seconds) != media::MediaError::None) {
    std::printf("  (no frame decoded)\n");
    return;
  }
  const QSize size(frame->width, frame->height);
  QImage window(size, QImage::Format_RGB32);
  QImage converted(size, QImage::Format_RGB32);
  media::FrameConverter ours;
  media::SwsContextPtr sws(sws_getContext(
      size.width(), size.height(), static_cast<AVPixelFormat>(frame->format), size.width(),
      size.height(), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
  auto timed = [](const std::function<void()>& work) {
    std::vector<double> ms;
    for (int i = 0; i < 300; ++i) {
      QElapsedTimer t;
      t.start();
      work();
      ms.push_back(t.nsecsElapsed() / 1e6);
    }
    return median(ms);
  };
  const double oursMs = timed([&] {
    ours.convertInto(frame.get(), size, window.bits(), static_cast<int>(window.bytesPerLine()));
  });
  const double swsMs = timed([&] {
    uint8_t* dst[4] = {window.bits(), nullptr, nullptr, nullptr};
    int stride[4] = {static_cast<int>(window.bytesPerLine()), 0, 0, 0};
    sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, dst, stride);
  });
  const double copyMs = timed([&] {
    std::memcpy(window.bits(), converted.constBits(), static_cast<size_t>(window.sizeInBytes()));
  });
  std::printf("A 1920x1080 frame into a window's pixels (median of 300):\n");
  std::printf("  ours %.3f ms, swscale %.3f ms, copying a converted picture %.3f ms\n", oursMs,
              swsMs, copyMs);
  std::printf("  ours / swscale %.2fx, ours / copy %.2fx\n\n", oursMs / swsMs, oursMs / copyMs);
}

// The first right frame after a position write to a stopped player. Which
// decoder catches up decides it: 1080p H.264 from a key frame 15 frames back
// took a fresh decoder with a thread per core 260-285 ms on its first use in a
// process and 90-101 ms later, one thread 53-69 ms.
namespace seekcost {

// Frames 75, 358, 210, 463, 144, 549, 289, 396: 15, 28, 0, 13, 24, 9, 19 and 6
// frames past a key frame 1 s apart; 58 to 289 past one 10 s apart.
constexpr double kTargets[] = {2.5, 11.95, 7.0, 15.45, 4.8, 18.3, 9.65, 13.2};
constexpr int kTargetCount = static_cast<int>(std::size(kTargets));
// Each target is the first seek of one process, so that first uses and later
// ones are figures over the same seeks.
constexpr int kProcesses = kTargetCount;

int wantedFrame(double seconds) {
  return static_cast<int>(std::floor(seconds * 30 + 1e-6));
}

// The child: a stopped player showing frame 0 is sent to the targets in turn
// from the first-th; prints the milliseconds to each right frame, the first
// being the first seek of the process. The player's window is shown after the
// program's main window, or (playerFirst) as the process's first window.
int child(const QString& movie, int first, bool playerFirst) {
  const auto programWindow = playerFirst ? nullptr : showProgramWindow();
  media::MoviePlayer player;
  player.setGeometry(0, 0, 1920, 1080);
  player.setMovie(media::Movie::open(movie));
  player.show();
  poll(10000, [&] { return testmedia::readFrameNumber(player.currentFrameImage()) == 0; });
  spin(200);
  for (int k = 0; k < kTargetCount; ++k) {
    const double target = kTargets[(first + k) % kTargetCount];
    QElapsedTimer t;
    t.start();
    player.setPosition(target);
    bool right = false;
    poll(10000, [&] {
      right = testmedia::readFrameNumber(player.currentFrameImage()) == wantedFrame(target);
      return right;
    });
    std::printf("%.3f ", right ? t.nsecsElapsed() / 1e6 : 1e9);
    spin(100);
  }
  std::printf("\n");
  return 0;
}

struct Runs {
  std::vector<double> first, later;
};

Runs run(const QString& movie, const QString& self, bool playerFirst = false) {
  Runs runs;
  for (int p = 0; p < kProcesses; ++p) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{work, "seekchild", movie, QString::number(p)};
    if (playerFirst) args << "playerfirst";
    child.start(self, args);
    if (!child.waitForFinished(180000)) continue;
    const QList<QByteArray> v = child.readAllStandardOutput().simplified().split(' ');
    for (qsizetype i = 0; i < v.size(); ++i)
      (i == 0 ? runs.first : runs.later).push_back(v[i].toDouble());
  }
  return runs;
}

// One thread decoding from the key frame to each target, the decoder kept
// between targets: the cost of the frames themselves.
std::vector<double> oneThread(const QString& movie) {
  media::MediaError error = media::MediaError::None;
  auto decoder =
      media::StreamDecoder::open(movie, 0, media::StreamDecoder::Threads::Single, &error);
  std::vector<double> ms;
  for (int k = 0; decoder && k < 2 * kTargetCount; ++k) {
    media::FramePtr frame;
    double seconds = 0;
    QElapsedTimer t;
    t.start();
    decoder->frameAt(kTargets[k % kTargetCount], &frame, &seconds);
    if (k >= kTargetCount) ms.push_back(t.nsecsElapsed() / 1e6);  // the second round: warm
  }
  return ms;
}

// Loops that keep cores busy beside the measurement, as other programs would.
class BusyLoops {
 public:
  explicit BusyLoops(int count) {
    for (int i = 0; i < count; ++i) {
      loops_.push_back(std::make_unique<QProcess>());
      loops_.back()->start("sh", {"-c", "while :; do :; done"});
      loops_.back()->waitForStarted();
    }
    spin(200);
  }
  ~BusyLoops() {
    for (auto& loop : loops_) {
      loop->kill();
      loop->waitForFinished();
    }
  }

 private:
  std::vector<std::unique_ptr<QProcess>> loops_;
};

double worst(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

void figures(const QString& self) {
  std::printf(
      "First right frame after a position write, stopped player, 1920x1080 30 fps H.264\n"
      "(ms, median / worst; first use: the first seek of %d processes; later: %d seeks each\n"
      "after it; one thread: the same frames decoded by one thread, in this run):\n",
      kProcesses, kTargetCount - 1);
  std::printf(
      "  before (recorded on the former engine, which opened a decoder with a thread per\n"
      "  core for any catch-up over 3 frames, load average 21-27 on 8 cores):\n"
      "    key frames 1 s,  quiet:  first use  863.5 /  980.3, later 76.2 /  719.3, one thread "
      "69.1 / 115.5\n"
      "    key frames 1 s,  4 busy: first use 1498.9 / 2273.1, later 114.8 / 1052.0, one thread "
      "155.9 / 266.6\n"
      "    key frames 10 s, quiet:  first use 1180.6 / 1509.8, later 356.8 /  793.6, one thread "
      "411.7 / 733.0\n"
      "    key frames 10 s, 4 busy: first use 2539.4 / 3310.6, later 559.3 /  919.6, one thread "
      "1098.6 / 2982.8\n");
  for (const char* keys : {"1", "10"}) {
    const QString movie = file(QString("hd20-k%1.mp4").arg(keys));
    for (int busy : {0, 4}) {
      Runs runs;
      std::vector<double> floor;
      {
        const BusyLoops loops(busy);
        runs = run(movie, self);
        floor = oneThread(movie);
      }
      std::printf(
          "  key frames %-2s s, %-7s first use %6.1f / %6.1f, later %6.1f / %6.1f, one thread "
          "%6.1f / %6.1f; first use / one thread %.2fx, later / one thread %.2fx\n",
          keys, busy ? "4 busy:" : "quiet:", median(runs.first), worst(runs.first),
          median(runs.later), worst(runs.later), median(floor), worst(floor),
          median(runs.first) / median(floor), median(runs.later) / median(floor));
    }
  }
  // As above, but with the player as the first window of its process: Qt's
  // session bus start-up forks beside the player's first frames (see
  // showProgramWindow), which the program pays at its main window instead.
  const Runs bare = run(file("hd20-k1.mp4"), self, true);
  std::printf(
      "  key frames 1  s, quiet, the player the first window of its process: first use %6.1f / "
      "%6.1f, later %6.1f / %6.1f\n",
      median(bare.first), worst(bare.first), median(bare.later), worst(bare.later));
  std::printf(
      "  goal, key frames 1 s on a quiet machine, first use included: median < 80 ms, worst < "
      "150 ms\n\n");
}

}  // namespace seekcost

// Peak memory of a movie of extreme shape (2,000,000 x 1, FFV1, about the
// pixels of a 1080p frame), shown by one player and by three mirrored ones,
// against the 1080p movie shown the same way. The former engine cleared the
// 32 rows its decoder pads a one-row picture to, for every frame.
void extremeFigures(const QString& wide, const QString& hd, const QString& self) {
  if (QFileInfo(wide).size() <= 0) {
    std::printf("  generating %s (2000000x1 FFV1, 30 fps, 2 s)...\n", qPrintable(wide));
    // 2000x1000 pictures laid out again as 2000000x1 ones.
    const QString make =
        QString(
            "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=s=2000x1000:r=30:d=2 -pix_fmt "
            "yuv444p -f rawvideo - | ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt "
            "yuv444p -s 2000000x1 -r 30 -i - -c:v ffv1 -pix_fmt yuv420p '%1'")
            .arg(wide);
    if (QProcess::execute("sh", {"-c", make}) != 0) {
      std::printf("  (cannot generate it)\n\n");
      return;
    }
  }
  const double seconds = 6;
  auto players = [&](const QString& movie, int n) {
    return measured(self, {work, "players", QString::number(n), QString::number(seconds), movie});
  };
  const Usage wideOne = players(wide, 1);
  const Usage wideThree = players(wide, 3);
  const Usage hdOne = players(hd, 1);
  const Usage hdThree = players(hd, 3);
  const Usage floor =
      measured("ffmpeg", {"-nostdin", "-loglevel", "error", "-i", wide, "-f", "null", "-"});
  std::printf("Peak memory, 2000000x1 FFV1 movie against 1920x1080 H.264, %.0f s playing:\n",
              seconds);
  std::printf(
      "  before (recorded): 2000000x1 1 player 1164 MB, 3 mirrored 1174 MB, no frame shown;\n"
      "  1920x1080 130 MB and 142 MB\n");
  std::printf("  2000000x1: 1 player %.0f MB, 3 mirrored %.0f MB (ffmpeg -f null %.0f MB)\n",
              wideOne.peakMb, wideThree.peakMb, floor.peakMb);
  std::printf("  1920x1080: 1 player %.0f MB, 3 mirrored %.0f MB\n", hdOne.peakMb, hdThree.peakMb);
  std::printf("  2000000x1 / 1920x1080: 1 player %.2fx, 3 mirrored %.2fx (goal <= 2x)\n\n",
              wideOne.peakMb / hdOne.peakMb, wideThree.peakMb / hdThree.peakMb);
}

// Memory of a player settled after a far seek, against one that never made
// one: the decoder that catches up over a long key-frame interval has a
// thread per core and a picture for each of them and each reference.
namespace settled {

// Resident memory of this process, MB.
double residentMb() {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine())
    if (line.startsWith("VmRSS:"))
      return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
  return -1;
}

// The child: a player of movie plays a second, is sent to target, and plays
// on; prints its resident memory 4 s later (past the key frame after a far
// target, where the one-thread decoder has taken over and the catch-up
// decoder rests) and 10 s later (past the catch-up decoder's rest).
int child(const QString& movie, double target) {
  const auto programWindow = showProgramWindow();
  media::MoviePlayer player;
  player.setGeometry(0, 0, 1280, 720);
  player.setMovie(media::Movie::open(movie));
  player.show();
  player.play();
  spin(1000);
  player.setPosition(target);
  spin(4000);
  std::printf("%.1f ", residentMb());
  spin(6000);
  std::printf("%.1f\n", residentMb());
  return 0;
}

struct Resident {
  std::vector<double> resting, settled;
};

void run(const QString& movie, const QString& self, double target, Resident* into) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(self, {work, "settledchild", movie, QString::number(target)});
  if (!p.waitForFinished(120000) || p.exitCode() != 0) return;
  const QList<QByteArray> v = p.readAllStandardOutput().simplified().split(' ');
  if (v.size() != 2) return;
  into->resting.push_back(v[0].toDouble());
  into->settled.push_back(v[1].toDouble());
}

void figures(const QString& movie, const QString& self) {
  std::printf(
      "Resident memory of a player after a position write, 1280x720 30 fps H.264, key frames\n"
      "10 s (median of 3 processes each; the catch-up decoder rests %d s before it closes):\n"
      "  before (recorded, former engine, 8 cores): 90.4 MB without a far seek, 140.4 MB after\n"
      "  one (1.55x; the catch-up decoder kept with its pictures for the source's life)\n",
      media::StreamDecoder::kCatchUpRestSeconds);
  Resident near, far;
  for (int k = 0; k < 3; ++k) {
    run(movie, self, 1.2, &near);  // 6 frames past where it plays: caught up on one thread
    run(movie, self, 8.0, &far);   // 240 frames past the key frame at 0
  }
  std::printf("  4 s after:  no far seek %.1f MB, after a far seek to 8 s %.1f MB: %.2fx\n",
              median(near.resting), median(far.resting),
              median(far.resting) / median(near.resting));
  std::printf(
      "  10 s after: no far seek %.1f MB, after a far seek to 8 s %.1f MB: %.2fx (goal <= "
      "1.15x)\n\n",
      median(near.settled), median(far.settled), median(far.settled) / median(near.settled));
}

}  // namespace settled

namespace jumps {

// Seconds into the run at which the clock jumps, by how much, and when the
// resident memory is read: before the first jump, 10 s after each (the
// catch-up decoder has handed over at the key frame after a far target, and
// still rests), and 30 s after the last (it has closed).
constexpr double kJumpAt[] = {8, 20, 32};
constexpr double kJumpBy[] = {25, -17, 30};
constexpr double kSampleAt[] = {7.5, 18, 30, 42, 62};
constexpr int kSamples = static_cast<int>(std::size(kSampleAt));

// The child: three players of movie, one on each of three monitors as the
// displays of a Mirrored presentation, playing on (withJumps false) or sent
// where the clock jumps to. The movie is long enough that neither run loops
// (a loop's seam is a seek of its own). Prints the resident memory at each sample time,
// and the heap's figures to stderr.
int child(const QString& movie, bool withJumps) {
  const auto programWindow = showProgramWindow();
  std::vector<std::unique_ptr<media::MoviePlayer>> players;
  const auto opened = media::Movie::open(movie);
  const double duration = opened->durationSeconds();
  for (int i = 0; i < 3; ++i) {
    auto player = std::make_unique<media::MoviePlayer>();
    player->setGeometry(i * 1920, 0, 1280, 720);
    player->setMovie(media::Movie::open(movie));
    player->setLooping(true);
    player->show();
    players.push_back(std::move(player));
  }
  QElapsedTimer clock;
  for (auto& player : players) player->play();
  clock.start();
  double offset = 0;  // of the movie's position from the time played
  int jump = 0;
  QString heap;
  for (int sample = 0; sample < kSamples; ++sample) {
    for (;;) {
      const double now = clock.elapsed() / 1000.0;
      double next = kSampleAt[sample];
      if (withJumps && jump < 3) next = std::min(next, kJumpAt[jump]);
      if (now < next) {
        spin(static_cast<int>(std::ceil((next - now) * 1000)));
        continue;
      }
      if (withJumps && jump < 3 && kJumpAt[jump] <= kSampleAt[sample]) {
        offset += kJumpBy[jump++];
        const double position = std::fmod(now + offset + 10 * duration, duration);
        for (auto& player : players) player->setPosition(position);
        continue;
      }
      break;
    }
    std::printf("%.1f ", settled::residentMb());
#ifdef __GLIBC__
    const struct mallinfo2 m = mallinfo2();
    heap += QString(" %1/%2/%3")
                .arg(m.arena / 1048576.0, 0, 'f', 1)
                .arg(m.uordblks / 1048576.0, 0, 'f', 1)
                .arg(m.hblkhd / 1048576.0, 0, 'f', 1);
#endif
  }
  std::printf("\n");
  QString taken;
  for (auto& player : players) taken += QString(" %1").arg(player->picturesShown());
  std::fprintf(stderr, "    (%s: heap MB, arenas/in use/mapped:%s; frames shown:%s)\n",
               withJumps ? "jumps" : "no jumps", qPrintable(heap), qPrintable(taken));
#ifdef __GLIBC__
  // What one trim of the whole heap costs here, with the players still
  // playing: the decoder makes it on a thread of its own, which no reader
  // waits for.
  const double before = cpuSeconds(RUSAGE_THREAD);
  QElapsedTimer wall;
  wall.start();
  malloc_trim(0);
  std::fprintf(stderr, "    (a heap trim now: %.2f ms CPU, %.2f ms wall)\n",
               (cpuSeconds(RUSAGE_THREAD) - before) * 1000, wall.nsecsElapsed() / 1e6);
#endif
  return 0;
}

std::vector<double> run(const QString& movie, const QString& self, bool withJumps) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(self, {work, "jumpschild", movie, withJumps ? "1" : "0"});
  if (!p.waitForFinished(180000) || p.exitCode() != 0) return {};
  std::vector<double> rss;
  for (const QByteArray& v : p.readAllStandardOutput().simplified().split(' '))
    rss.push_back(v.toDouble());
  return rss.size() == kSamples ? rss : std::vector<double>{};
}

void figures(const QString& movie, const QString& self) {
  std::printf(
      "Resident memory of three mirrored players, 1280x720 30 fps H.264, key frames 10 s,\n"
      "the clock sent 25, -17 and 30 s away at 8, 20 and 32 s, against the same players\n"
      "playing on (one process each, in turn; the catch-up decoder rests %d s before it\n"
      "closes):\n"
      "  before (recorded, former engine, 8 cores, the machine busy): 1.18x, 1.29x and 1.32x\n"
      "  10 s after the jumps, 1.20x 30 s after the last (the client on a wall of three\n"
      "  displays: 1.21x and 1.26x, 1.23x)\n",
      media::StreamDecoder::kCatchUpRestSeconds);
  const std::vector<double> plain = run(movie, self, false);
  const std::vector<double> jumped = run(movie, self, true);
  if (plain.empty() || jumped.empty()) {
    std::printf("  (a run failed)\n\n");
    return;
  }
  const char* what[] = {"before the first jump", "10 s after +25 s", "10 s after -17 s",
                        "10 s after +30 s", "30 s after +30 s"};
  double worstAfterJump = 0;
  for (int i = 0; i < kSamples; ++i) {
    const double ratio = jumped[i] / plain[i];
    if (i >= 1 && i <= 3) worstAfterJump = std::max(worstAfterJump, ratio);
    std::printf("  at %4.1f s, %-22s playing on %6.1f MB, with jumps %6.1f MB: %.2fx\n",
                kSampleAt[i], what[i], plain[i], jumped[i], ratio);
  }
  std::printf(
      "  worst 10 s after a jump %.2fx (goal <= 1.15x); 30 s after the last %.2fx (goal:\n"
      "  back near 1.0x)\n\n",
      worstAfterJump, jumped[kSamples - 1] / plain[kSamples - 1]);
}

}  // namespace jumps

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QApplication app(argc, argv);
  work = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::temp().filePath("plenova-bench-media");
  QDir().mkpath(work);
  media::MoviePlayer::setSoundEnabledForAll(false);
  if (argc == 6 && QByteArray(argv[2]) == "players")
    return playersChild(QString::fromLocal8Bit(argv[5]), std::atoi(argv[3]), std::atof(argv[4]));
  if ((argc == 5 || argc == 6) && QByteArray(argv[2]) == "seekchild")
    return seekcost::child(QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]), argc == 6);
  if (argc == 5 && QByteArray(argv[2]) == "settledchild")
    return settled::child(QString::fromLocal8Bit(argv[3]), std::atof(argv[4]));
  if (argc == 5 && QByteArray(argv[2]) == "jumpschild")
    return jumps::child(QString::fromLocal8Bit(argv[3]), QByteArray(argv[4]) == "1");
  if (argc == 5 && QByteArray(argv[2]) == "loop-run")
    return loopRunChild(QString::fromLocal8Bit(argv[4]), std::atoi(argv[3]));
  std::printf("Movie facility benchmark (work folder %s)\n", qPrintable(work));
  // A second argument runs one part only: cpu, convert, loop, seek, picture,
  // first, mirrored, seekstop, settled, jumps, extreme, compose.
  const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
  auto part = [&](const char* name) { return only.isEmpty() || only == name; };
  // The jumps need a longer movie of their own, and none of the others.
  if (part("jumps"))
    ensure(
        "hd720-k10-120s.mp4",
        {.width = 1280, .height = 720, .fps = 30, .seconds = 120, .keyframeIntervalSeconds = 10});
  if (only != "jumps") {
    ensure("hd20-k1.mp4",
           {.width = 1920, .height = 1080, .fps = 30, .seconds = 20, .keyframeIntervalSeconds = 1});
    ensure(
        "hd20-k10.mp4",
        {.width = 1920, .height = 1080, .fps = 30, .seconds = 20, .keyframeIntervalSeconds = 10});
    ensure("hd3.mp4",
           {.width = 1920, .height = 1080, .fps = 30, .seconds = 3, .keyframeIntervalSeconds = 1});
    ensure("uhd3.mp4",
           {.width = 3840, .height = 2160, .fps = 30, .seconds = 3, .keyframeIntervalSeconds = 1});
    ensure("hd720-k10.mp4",
           {.width = 1280, .height = 720, .fps = 30, .seconds = 20, .keyframeIntervalSeconds = 10});
    ensure("filler", {.width = 160, .height = 90, .fps = 1, .seconds = 30});
    ensure("src-10MB.mp4",
           {.width = 1920, .height = 1080, .fps = 30, .seconds = 10, .bitRateKbps = 8000});
    ensure("src-1GB.mp4",
           {.width = 1920, .height = 1080, .fps = 30, .seconds = 40, .bitRateKbps = 200000});
  }
  std::printf("\n");

  QFile loadavg("/proc/loadavg");
  if (loadavg.open(QIODevice::ReadOnly))
    std::printf("load average at the start: %s\n", loadavg.readLine().trimmed().constData());
  if (part("cpu")) cpuFigures(file("hd20-k1.mp4"));
  if (part("convert")) convertFigures(file("hd20-k1.mp4"));
  if (part("mirrored")) {
    mirroredFigures(file("hd20-k1.mp4"), QCoreApplication::applicationFilePath());
    uhdFigures(file("uhd3.mp4"), QCoreApplication::applicationFilePath());
  }
  if (part("first")) {
    std::printf("First picture after setMovie() and play():\n");
    firstPictureFigures(file("hd3.mp4"), "1920x1080 (goal < 100 ms)");
    firstPictureFigures(file("uhd3.mp4"), "3840x2160 (goal < 400 ms)");
    std::printf("\n");
  }
  if (part("loop")) loopFigures(file("hd3.mp4"), QCoreApplication::applicationFilePath());
  if (part("seek")) {
    std::printf("Time to the first right frame after a position write (playing):\n");
    seekFigures(file("hd20-k1.mp4"), "1 s");
    seekFigures(file("hd20-k10.mp4"), "10 s");
  }
  if (part("picture")) {
    std::printf("\nPicture at a position, 1920x1080:\n");
    pictureFigures(file("hd20-k1.mp4"), "1 s");
    pictureFigures(file("hd20-k10.mp4"), "10 s");
  }
  if (part("seekstop")) seekcost::figures(QCoreApplication::applicationFilePath());
  if (part("settled"))
    settled::figures(file("hd720-k10.mp4"), QCoreApplication::applicationFilePath());
  if (part("jumps"))
    jumps::figures(file("hd720-k10-120s.mp4"), QCoreApplication::applicationFilePath());
  if (part("extreme"))
    extremeFigures(file("wide-2000000x1.mkv"), file("hd20-k1.mp4"),
                   QCoreApplication::applicationFilePath());
  if (!part("compose")) return 0;
  const double small = composeMs(file("src-10MB.mp4"));
  const double big = composeMs(file("src-1GB.mp4"));
  std::printf("\nComposing a reference movie (filler + video track, median of 20):\n");
  std::printf("  source %6.1f MB: %.3f ms\n", QFileInfo(file("src-10MB.mp4")).size() / 1e6, small);
  std::printf("  source %6.1f MB: %.3f ms\n", QFileInfo(file("src-1GB.mp4")).size() / 1e6, big);
  std::printf("  ratio large/small %.2fx (goal: about 1x, both < 5 ms)\n", big / small);
  return 0;
}
