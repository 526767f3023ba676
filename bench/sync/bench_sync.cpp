// The client against the server peer on three displays (Xvfb) in the
// Mirrored mode, inside a loopback-only network namespace. What is measured
// is the picture on the screen, not a player's own idea of its position: a
// thread with an X connection of its own reads the middle rows of each
// display back from the X server about 200 times a second and decodes the
// frame number the test movie shows there. Prints:
// - for each display, the time from the first time reply to its first frame
//   and to its first right frame (within one frame of the peer's clock);
// - the frame shown against the peer's clock (the peer prints its start on
//   the system's monotonic clock, which is also our steady clock) from the
//   moment every display first showed a right frame: the middle of the shown
//   frame's time in the movie minus the peer's position when it was read, so
//   that a picture exactly in step is never more than half a frame off;
//   median, mean, 95th percentile and largest, in ms and in frames, beside
//   the figures once measured from outside and the half round trip measured
//   in the same run (the protocol's own uncertainty);
// - the largest frame-number difference between the three displays, each
//   read the three displays back to back;
// - the client's CPU while the peer asks for a loop of 1e-7 s, against its
//   CPU with the normal loop (the end of the run above), as a ratio.
#include <sys/resource.h>
#include <xcb/xcb.h>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "core/App.h"
#include "core/Module1.h"
#include "core/kxMonitorSelector.h"
#include "e2e/link_client_process.h"
#include "link/ServerConnectionWindow.h"
#include "link/kxEasyUDPSocket.h"
#include "link/winWaiting.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/Keys.h"
#include "platform/media/MoviePlayer.h"
#include "presentation/kxQTMovieContainer.h"
#include "presentation/winBackground.h"
#include "support/TestEnv.h"
#include "support/TestMedia.h"
#include "ui/MainWindow.h"

namespace {

constexpr double kLoopSeconds = 20.0;
constexpr double kFps = 30.0;
const QString kPeerAddress = QStringLiteral("127.0.0.2");

double nowSeconds() {
  return static_cast<double>(platform::SteadyClock().nowUs()) / 1e6;
}

double wrapped(double error, double loop) {
  while (error > loop / 2) error -= loop;
  while (error < -loop / 2) error += loop;
  return error;
}

double percentile(QList<double> values, double p) {
  if (values.isEmpty()) return std::nan("");
  std::sort(values.begin(), values.end());
  const auto at = static_cast<qsizetype>(std::min<double>(values.size() - 1, p * values.size()));
  return values[at];
}

// A display in the X server's root window (display 0, the primary, lies at
// the origin of the desktop on the benchmark's Xvfb).
QRect displayRect(int i) {
  const kxMonitorSelector* d = Module1::TheDisplayArray[i];
  return {d->RealLeft, d->RealTop, d->RealWidth, d->RealHeight};
}

int loopDistance(int a, int b, int loopFrames) {
  const int d = std::abs(a - b) % loopFrames;
  return std::min(d, loopFrames - d);
}

// What the screen showed: the frame number read in each display (-1 where
// none could be read), and when, on the steady clock (the middle of the
// read; atSeconds +- uncertaintySeconds).
struct ScreenSample {
  double atSeconds = 0;
  double uncertaintySeconds = 0;
  std::vector<int> frames;
};

// Reads the displays back from the X server on a thread and a connection of
// its own, so that the client's GUI thread never waits for it: eight rows
// across the middle of each display (where the frame number's code lies),
// one display after the other, then a pause of periodMs.
class ScreenReader {
 public:
  ScreenReader(std::vector<QRect> displays, int periodMs)
      : displays_(std::move(displays)), periodMs_(periodMs), thread_([this] { run(); }) {}
  ~ScreenReader() { stop(); }
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool failed() const { return failed_; }
  std::vector<ScreenSample> samples() {
    std::lock_guard lock(mutex_);
    return samples_;
  }

 private:
  static constexpr int kRows = 8;

  void run() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
      failed_ = true;
      xcb_disconnect(c);
      return;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    while (!stopping_) {
      ScreenSample sample;
      const double before = nowSeconds();
      for (const QRect& d : displays_) sample.frames.push_back(readFrame(c, root, d));
      const double after = nowSeconds();
      sample.atSeconds = (before + after) / 2;
      sample.uncertaintySeconds = (after - before) / 2;
      {
        std::lock_guard lock(mutex_);
        samples_.push_back(std::move(sample));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(periodMs_));
    }
    xcb_disconnect(c);
  }

  int readFrame(xcb_connection_t* c, xcb_window_t root, const QRect& d) {
    const int y = d.top() + d.height() / 2 - kRows / 2;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<int16_t>(d.left()),
                      static_cast<int16_t>(y), static_cast<uint16_t>(d.width()), kRows, ~0u),
        nullptr);
    if (!reply) {
      failed_ = true;
      return -1;
    }
    int frame = -1;
    // 32 bits a pixel, 0xxxRRGGBB in the machine's order, on a depth-24 screen.
    if (reply->depth == 24 && xcb_get_image_data_length(reply) >= d.width() * kRows * 4) {
      const QImage rows(xcb_get_image_data(reply), d.width(), kRows, d.width() * 4,
                        QImage::Format_RGB32);
      frame = testmedia::readFrameNumber(rows);
    }
    std::free(reply);
    return frame;
  }

  const std::vector<QRect> displays_;
  const int periodMs_;
  std::atomic<bool> stopping_{false}, failed_{false};
  std::mutex mutex_;  // guards samples_
  std::vector<ScreenSample> samples_;
  std::thread thread_;  // last: starts once everything above exists
};

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
  return QTest::qWaitFor(condition, timeoutMs);
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds per second of the whole client over the next seconds.
double cpuPerSecond(int seconds) {
  const double before = cpuSeconds();
  QElapsedTimer wall;
  wall.start();
  QTest::qWait(seconds * 1000);
  return (cpuSeconds() - before) / (wall.elapsed() / 1000.0);
}

// Starts the peer with this loop length; its output lines are appended to lines.
bool startPeer(QProcess& peer, QStringList& lines, double loopSeconds) {
  peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QObject::connect(&peer, &QProcess::readyReadStandardOutput, [&] {
    while (peer.canReadLine()) lines << QString::fromUtf8(peer.readLine()).trimmed();
  });
  peer.start(QStringLiteral("python3"),
             {testenv::sourceDir() + "/tests/peer/peer.py", "--name", "Bench", "--loop",
              QString::number(loopSeconds, 'g', 17), "--bind", kPeerAddress});
  return QTest::qWaitFor([&] { return !lines.isEmpty(); }, 5000);
}

void stopPeer(QProcess& peer) {
  peer.write("quit\n");
  if (!peer.waitForFinished(2000)) peer.kill();
}

// Opens the server sheet and connects to the first server listed.
bool connectToPeer() {
  auto* sheet = new ServerConnectionWindow(MainWindow::instance());
  Module1::TheServerConnectionWindow = sheet;
  sheet->showAsSheet();
  if (!QTest::qWaitFor([&] { return sheet->Listbox1()->topLevelItemCount() > 0; }, 5000))
    return false;
  sheet->Listbox1()->setCurrentItem(sheet->Listbox1()->topLevelItem(0));
  sheet->PushButton1_Action();
  return true;
}

int fail(const char* what) {
  std::fprintf(stderr, "bench_sync: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  linktest::ClientProcess client(argc, argv);
  QTemporaryDir& home = *client.home;
  platform::Dialogs::install(std::make_shared<platform::ScriptedDialogs>());
  media::MoviePlayer::setSoundEnabledForAll(false);
  const int runSeconds = qEnvironmentVariableIntValue("PLENOVA_BENCH_SECONDS") > 0
                             ? qEnvironmentVariableIntValue("PLENOVA_BENCH_SECONDS")
                             : 60;

  if (App::Event_Open() != App::OpenOutcome::Running) return fail("start-up failed");
  if (!Module1::kxNetwork || !Module1::kxNetwork->IsOpen()) return fail("socket not bound");
  if (Module1::InitialScreenCount != 3) return fail("three displays needed (run it via run.sh)");

  const QString movie = home.filePath("frames.mp4");
  if (!testmedia::generate(movie,
                           {.width = 320, .height = 180, .fps = kFps, .seconds = kLoopSeconds}))
    return fail("could not make the test movie");
  Module1::TheDisplayArray[0]->SelectedMovie = platform::FileRef::fromAbsolutePath(movie);
  Module1::VideoMode = 1;

  QProcess peer;
  QStringList peerLines;
  if (!startPeer(peer, peerLines, kLoopSeconds)) return fail("the peer did not start");
  const double peerStart = peerLines.first().section(' ', 3, 3).toDouble();

  // Round trips and the first time reply, seen from the socket.
  double firstReplyAt = 0;
  QList<double> halfRoundTripsMs;
  QObject::connect(Module1::kxNetwork, &EasyUDPSocket::ReceivedMessage, &client.app,
                   [&](const QString&, qint32 command, const QString&) {
                     if (command != 301) return;
                     if (firstReplyAt == 0 && Module1::ThePresentation) firstReplyAt = nowSeconds();
                     // LastRequest may just have been renewed by a start.
                     const double us = Module1::LastResponse - Module1::LastRequest;
                     if (us >= 0) halfRoundTripsMs << us / 2000.0;
                   });

  std::vector<QRect> displays;
  for (int i = 0; i < Module1::InitialScreenCount; ++i) displays.push_back(displayRect(i));
  // Some 200 to 300 reads of each display a second: a sweep of the three
  // takes well under a millisecond.
  ScreenReader reader(displays, 2);

  if (!connectToPeer()) return fail("the peer was not listed");

  if (!waitFor([&] { return firstReplyAt > 0; }, 5000)) return fail("no presentation started");
  QTest::qWait(runSeconds * 1000);
  reader.stop();
  if (reader.failed()) return fail("the displays could not be read back");

  // The client's CPU with a server asking for a normal loop, then for a loop
  // of 1e-7 s, each measured alike from a fresh connection.
  Module1::ClosePresentation();
  stopPeer(peer);
  constexpr int kCpuSeconds = 5;
  auto cpuWithLoop = [&](double loopSeconds, int* players) {
    QTest::qWait(500);
    QProcess cpuPeer;
    QStringList lines;
    double cpu = std::nan("");
    *players = -1;
    if (startPeer(cpuPeer, lines, loopSeconds) && connectToPeer()) {
      QTest::qWait(2000);  // past the start of the presentation
      if (Module1::ThePresentation)
        *players = static_cast<int>(Module1::ThePresentation->QuickTimeVideoArray.size());
      cpu = cpuPerSecond(kCpuSeconds);
    }
    Module1::ClosePresentation();
    stopPeer(cpuPeer);
    return cpu;
  };
  int normalPlayers = 0, tinyPlayers = 0;
  const double cpuNormal = cpuWithLoop(kLoopSeconds, &normalPlayers);
  const double cpuTiny = cpuWithLoop(1e-7, &tinyPlayers);

  // The screen against the peer's clock.
  const double frameSeconds = 1.0 / kFps;
  const double frameMs = 1000.0 * frameSeconds;
  const int displayCount = static_cast<int>(displays.size());
  // The middle of the frame's time in the movie minus the peer's position.
  auto errorSeconds = [&](const ScreenSample& sample, int frame) {
    const double peerAt = std::fmod(sample.atSeconds - peerStart, kLoopSeconds);
    return wrapped((frame + 0.5) * frameSeconds - peerAt, kLoopSeconds);
  };
  const std::vector<ScreenSample> samples = reader.samples();
  std::vector<double> firstFrameMs(displayCount, std::nan("")),
      firstRightMs(displayCount, std::nan(""));
  for (const ScreenSample& sample : samples) {
    if (sample.atSeconds < firstReplyAt) continue;
    for (int i = 0; i < displayCount; ++i) {
      const int frame = sample.frames[i];
      if (frame < 0) continue;
      const double sinceReplyMs = (sample.atSeconds - firstReplyAt) * 1000.0;
      if (std::isnan(firstFrameMs[i])) firstFrameMs[i] = sinceReplyMs;
      if (std::isnan(firstRightMs[i]) && std::abs(errorSeconds(sample, frame)) <= frameSeconds)
        firstRightMs[i] = sinceReplyMs;
    }
  }
  // From the moment every display has shown a right frame (NaN: never).
  double inStepAt = firstReplyAt;
  for (double ms : firstRightMs) inStepAt = std::max(inStepAt, firstReplyAt + ms / 1000.0);
  QList<double> errorsMs, absErrorsMs, uncertaintiesMs;
  QList<int> spreads;
  int unreadable = 0;
  const int loopFrames = static_cast<int>(std::lround(kLoopSeconds * kFps));
  for (const ScreenSample& sample : samples) {
    if (!(sample.atSeconds >= inStepAt)) continue;
    uncertaintiesMs << sample.uncertaintySeconds * 1000.0;
    for (int frame : sample.frames) {
      if (frame < 0) {
        ++unreadable;
        continue;
      }
      const double ms = errorSeconds(sample, frame) * 1000.0;
      errorsMs << ms;
      absErrorsMs << std::abs(ms);
    }
    if (std::count(sample.frames.begin(), sample.frames.end(), -1) > 0) continue;
    int spread = 0;
    for (int a = 0; a < displayCount; ++a)
      for (int b = a + 1; b < displayCount; ++b)
        spread = std::max(spread, loopDistance(sample.frames[a], sample.frames[b], loopFrames));
    spreads << spread;
  }
  double meanMs = 0;
  for (double ms : errorsMs) meanMs += ms;
  meanMs = errorsMs.isEmpty() ? std::nan("") : meanMs / errorsMs.size();
  const double medianMs = percentile(errorsMs, 0.5), p95Ms = percentile(absErrorsMs, 0.95),
               maxMs = absErrorsMs.isEmpty() ? std::nan("") : percentile(absErrorsMs, 1.0);
  const double halfRtt = percentile(halfRoundTripsMs, 0.5);

  std::printf("sync bench: %d s, 3 displays, Mirrored, %.0f fps movie, loop %.0f s\n", runSeconds,
              kFps, kLoopSeconds);
  std::printf(
      "the screen read back %.0f times a second a display (a sweep of the displays +- %.2f "
      "ms)\n",
      samples.empty() ? 0.0
                      : samples.size() / (samples.back().atSeconds - samples.front().atSeconds),
      percentile(uncertaintiesMs, 0.5));
  for (int i = 0; i < displayCount; ++i)
    std::printf(
        "display %d: first time reply -> first frame %.1f ms, -> first right frame (within "
        "one frame of the server) %.1f ms\n",
        i, firstFrameMs[i], firstRightMs[i]);
  std::printf(
      "shown frame - server's clock (the shown frame's middle; in step, |x| <= half a "
      "frame), from %.2f s after the first reply, %lld reads (%d unreadable):\n",
      inStepAt - firstReplyAt, static_cast<long long>(errorsMs.size()), unreadable);
  std::printf(
      "  median %+.2f ms (%+.2f frame), mean %+.2f ms (%+.2f frame), p95 |x| %.2f ms "
      "(%.2f frame), max |x| %.2f ms (%.2f frame) (goal: within one frame, %.1f ms)\n",
      medianMs, medianMs / frameMs, meanMs, meanMs / frameMs, p95Ms, p95Ms / frameMs, maxMs,
      maxMs / frameMs, frameMs);
  std::printf(
      "  for reference: measured from outside (read back at 190 a second): within one "
      "frame, mean -0.16 frame, p95 20-22 ms, max 39 ms; this bench's former figure, the "
      "player's own position against the server: median 1.68 ms, p95 1.68 ms\n");
  std::printf("  the measured half round trip: %.3f ms (p95 |x| is %.1f of it)\n", halfRtt,
              p95Ms / halfRtt);
  std::sort(spreads.begin(), spreads.end());
  std::printf(
      "frame spread across displays: largest %d frames, median %d (%lld reads of all "
      "three) (goal 0 or 1)\n",
      spreads.isEmpty() ? -1 : spreads.back(), spreads.isEmpty() ? -1 : spreads[spreads.size() / 2],
      static_cast<long long>(spreads.size()));

  std::printf(
      "client CPU with a loop of 1e-7 s: %.3f s/s (%d players) against %.3f s/s with a "
      "loop of %.0f s (%d players): ratio %.2f (goal about 1, at most)\n",
      cpuTiny, tinyPlayers, cpuNormal, kLoopSeconds, normalPlayers, cpuTiny / cpuNormal);
  return 0;
}
