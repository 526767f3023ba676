// The client against the server peer on three displays (Xvfb) in the
// Mirrored mode, inside a loopback-only network namespace. Prints:
// - the time from the first time reply to the first frame on display 0;
// - the reference player against the peer's clock (the peer prints its start
//   on the system's monotonic clock, which is also our steady clock), median
//   and 95th percentile of the absolute error once the drift correction has
//   put it in step, as ratios to one frame and to the half round trip
//   measured in the same run (the protocol's own uncertainty);
// - the largest frame-number difference between the three displays in
//   whole-desktop screenshots;
// - the client's CPU while the peer asks for a loop of 1e-7 s, against its
//   CPU with the normal loop (the end of the run above), as a ratio.
#include <sys/resource.h>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstdio>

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

media::MoviePlayer* referencePlayer() {
  winBackground* p = Module1::ThePresentation;
  if (p == nullptr || p->QuickTimeVideoArray.isEmpty()) return nullptr;
  return p->QuickTimeVideoArray.first()->kxMoviePlayer();
}

QRect displayRect(int i) {
  const kxMonitorSelector* d = Module1::TheDisplayArray[i];
  return {d->RealLeft - Module1::BackgroundLeft, d->RealTop - Module1::BackgroundTop, d->RealWidth,
          d->RealHeight};
}

QImage grab(const QRect& r) {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
}

int loopDistance(int a, int b, int loopFrames) {
  const int d = std::abs(a - b) % loopFrames;
  return std::min(d, loopFrames - d);
}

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
  auto peerPosition = [&] { return std::fmod(nowSeconds() - peerStart, kLoopSeconds); };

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

  if (!connectToPeer()) return fail("the peer was not listed");

  if (!waitFor([&] { return firstReplyAt > 0; }, 5000)) return fail("no presentation started");
  const QRect display0 = displayRect(0);
  double firstFrameAt = 0;
  while (nowSeconds() - firstReplyAt < 10) {
    if (testmedia::readFrameNumber(grab(display0)) >= 0) {
      firstFrameAt = nowSeconds();
      break;
    }
    QTest::qWait(5);
  }

  QList<double> errorsMs;  // once in step
  double settledAt = 0;
  // The other displays follow the reference player one per 500 ms pass, so
  // the spread is also given from 3 s after the reference player settled.
  int screenshots = 0, unreadable = 0, largestSpread = 0, largestSpreadLater = 0;
  QList<int> spreads;
  QElapsedTimer run;
  run.start();
  qint64 nextShotMs = 0;
  const int loopFrames = static_cast<int>(std::lround(kLoopSeconds * kFps));
  while (run.elapsed() < runSeconds * 1000LL) {
    QTest::qWait(100);
    media::MoviePlayer* player = referencePlayer();
    if (player == nullptr || !player->isPlaying()) continue;
    const double error = wrapped(player->position() - peerPosition(), kLoopSeconds);
    if (settledAt == 0 && std::abs(error) < 0.05) settledAt = nowSeconds();
    if (settledAt > 0) errorsMs << std::abs(error) * 1000.0;
    if (settledAt > 0 && run.elapsed() >= nextShotMs) {
      nextShotMs = run.elapsed() + 500;
      const QRect desktop(0, 0, Module1::BackgroundWidth, Module1::BackgroundHeight);
      const QImage shot = grab(desktop);
      ++screenshots;
      QList<int> frames;
      for (int i = 0; i < Module1::InitialScreenCount; ++i)
        frames << testmedia::readFrameNumber(shot, displayRect(i));
      if (frames.contains(-1)) {
        ++unreadable;
        continue;
      }
      int spread = 0;
      for (int a = 0; a < frames.size(); ++a)
        for (int b = a + 1; b < frames.size(); ++b)
          spread = std::max(spread, loopDistance(frames[a], frames[b], loopFrames));
      spreads << spread;
      largestSpread = std::max(largestSpread, spread);
      if (nowSeconds() - settledAt > 3.0) largestSpreadLater = std::max(largestSpreadLater, spread);
    }
  }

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

  const double frameMs = 1000.0 / kFps;
  const double halfRtt = percentile(halfRoundTripsMs, 0.5);
  const double median = percentile(errorsMs, 0.5), p95 = percentile(errorsMs, 0.95);
  std::printf("sync bench: %d s, 3 displays, Mirrored, %.0f fps movie, loop %.0f s\n", runSeconds,
              kFps, kLoopSeconds);
  std::printf("first time reply -> first frame on display 0: %.1f ms\n",
              firstFrameAt > 0 ? (firstFrameAt - firstReplyAt) * 1000.0 : std::nan(""));
  std::printf("in step (|error| < 50 ms) %.2f s after the first reply\n",
              settledAt > 0 ? settledAt - firstReplyAt : std::nan(""));
  std::printf("reference player vs peer clock: median %.2f ms, p95 %.2f ms (%lld samples)\n",
              median, p95, static_cast<long long>(errorsMs.size()));
  std::printf("  ratio to one frame (%.1f ms): median %.2f, p95 %.2f (goal below 1)\n", frameMs,
              median / frameMs, p95 / frameMs);
  std::printf("  ratio to the measured half round trip (%.3f ms): median %.1f, p95 %.1f\n", halfRtt,
              median / halfRtt, p95 / halfRtt);
  std::printf("frame spread across displays: largest %d frames, %d from 3 s after settling, "
              "median %d (%d screenshots, %d unreadable) (goal 0 or 1)\n",
              largestSpread, largestSpreadLater, spreads.isEmpty() ? -1 : [&] {
                QList<int> s = spreads;
                std::sort(s.begin(), s.end());
                return s[s.size() / 2];
              }(), screenshots, unreadable);

  std::printf(
      "client CPU with a loop of 1e-7 s: %.3f s/s (%d players) against %.3f s/s with a "
      "loop of %.0f s (%d players): ratio %.2f (goal about 1, at most)\n",
      cpuTiny, tinyPlayers, cpuNormal, kLoopSeconds, normalPlayers, cpuTiny / cpuNormal);
  return 0;
}
