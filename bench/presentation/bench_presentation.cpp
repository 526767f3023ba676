// Prints the time from Module1::StartPlayers being called to every player
// running (the 250 ms start delay included), for 1 and 3 displays with a
// small and a large source, and the ratios against the first row: composing
// refers to the source's media, so the source's size should not show.
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>

#include "core/Module1.h"
#include "platform/media/MoviePlayer.h"
#include "presentation/PresentationFixture.h"
#include "presentation/kxQTMovieContainer.h"
#include "presentation/winBackground.h"

namespace {

struct Timing {
  double buildMs = 0;    // StartPlayers returned
  double runningMs = 0;  // every player playing
};

// True only once a presentation exists and each of its players reports playing; a presentation
// with no players counts as playing at once.
bool allPlaying() {
  winBackground* w = Module1::ThePresentation.data();
  if (w == nullptr) {
    return false;
  }
  for (qint32 i = 0; i < w->QuickTimeVideos; ++i) {
    if (!w->QuickTimeVideoArray[i]->kxMoviePlayer()->isPlaying()) {
      return false;
    }
  }
  return true;
}

// Starts a fresh program with one display per count, each given the same source, and times from
// just before StartPlayers. buildMs is when StartPlayers returns; runningMs is when every player
// plays or about 10 s have passed, whichever comes first. The presentation is torn down after each
// run so the next one starts from nothing.
Timing timeOneStart(presentationtest::Fixture& fixture, const QString& source, int displays) {
  fixture.startProgram();
  Module1::InitialScreenCount = displays;
  for (int i = 0; i < displays; ++i) {
    fixture.chooseVideo(i, source, true);
  }
  QElapsedTimer clock;
  clock.start();
  Module1::StartPlayers(10.0);
  Timing t;
  t.buildMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  // Players start from queued events, so the loop pumps the event loop for at most 1 ms at a time,
  // which bounds how late the finish is seen.
  while (!allPlaying() && clock.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  t.runningMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  fixture.tearDownPresentation();
  return t;
}

// Takes the list by value so it can sort the copy. Each field is sorted on its own, so the two
// medians may come from different runs.
Timing median(QList<Timing> runs) {
  auto mid = [&runs](auto field) {
    std::sort(runs.begin(), runs.end(),
              [field](const Timing& a, const Timing& b) { return a.*field < b.*field; });
    // With 7 runs this is index 3, the true middle; with an even count it takes the upper of the
    // two middle values.
    return runs[runs.size() / 2].*field;
  };
  return {mid(&Timing::buildMs), mid(&Timing::runningMs)};
}

}  // namespace

int main(int argc, char** argv) {
  // An existing QT_QPA_PLATFORM is kept, so the offscreen screens file applies only when none is
  // set.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + PLENOVA_BENCH_SCREENS);
  }
  if (!qEnvironmentVariableIsSet("PLENOVA_BINARY_DIR")) {
    qputenv("PLENOVA_BINARY_DIR", PLENOVA_BENCH_BINARY_DIR);  // the bundle's filler movie
  }
  QApplication app(argc, argv);
  media::MoviePlayer::setSoundEnabledForAll(false);
  presentationtest::Fixture fixture;

  std::printf("generating the sources...\n");
  std::fflush(stdout);
  const QString small = fixture.movie(QStringLiteral("small.mp4"), {.width = 640,
                                                                    .height = 360,
                                                                    .fps = 30.0,
                                                                    .seconds = 20.0,
                                                                    .keyframeIntervalSeconds = 1.0,
                                                                    .sound = true,
                                                                    .bitRateKbps = 4000});
  const QString large = fixture.movie(QStringLiteral("large.mp4"), {.width = 1280,
                                                                    .height = 720,
                                                                    .fps = 30.0,
                                                                    .seconds = 160.0,
                                                                    .keyframeIntervalSeconds = 1.0,
                                                                    .sound = true,
                                                                    .bitRateKbps = 50000});
  const int runs = 7;
  Timing reference;
  std::printf("%-8s %10s %9s %12s %14s %16s\n", "source", "size MB", "displays", "build ms",
              "running ms", "running/ref");
  for (const QString& source : {small, large}) {
    for (int displays : {1, 3}) {
      QList<Timing> timings;
      // This run's timing is discarded: it only reads the source into the file cache so the timed
      // runs do not pay for disk reads.
      timeOneStart(fixture, source, displays);  // warm the file cache
      for (int r = 0; r < runs; ++r) {
        timings.append(timeOneStart(fixture, source, displays));
      }
      const Timing m = median(timings);
      // The first row measured, the small source on one display, becomes the reference every later
      // row's ratio divides by.
      if (reference.runningMs == 0) {
        reference = m;
      }
      // For example, a median of 300 ms against a reference of 280 ms prints a ratio of 1.071.
      std::printf("%-8s %10.1f %9d %12.1f %14.1f %16.3f\n", source == small ? "small" : "large",
                  static_cast<double>(QFileInfo(source).size()) / 1e6, displays, m.buildMs,
                  m.runningMs, m.runningMs / reference.runningMs);
    }
  }
  std::printf("(median of %d runs; running ms includes the 250 ms start delay)\n", runs);
  return 0;
}
