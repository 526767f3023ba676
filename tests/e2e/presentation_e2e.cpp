// The presentation on three real displays (Xvfb with three RandR monitors):
// screenshots of the whole desktop show each display playing its own movie in
// the Standard mode, display 0's movie in step on all three in the Mirrored
// mode, and one movie across all of them in the Spanned mode.
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <cmath>

#include "core/Module1.h"
#include "core/kxMonitorSelector.h"
#include "platform/media/MoviePlayer.h"
#include "platform/media/WindowPresenter.h"
#include "presentation/PresentationFixture.h"
#include "presentation/kxQTMovieContainer.h"
#include "presentation/winBackground.h"
#include "support/TestMedia.h"

using presentationtest::Fixture;

namespace {

constexpr double kLoopSeconds = 5.0;  // shorter than the 6 s sources: every loop has a seam
// How long the players may take to come into step after the start. The local
// sync moves one player per 500 ms pass and a moved player's decoder then
// catches up; a loaded machine slows both, so the bound is generous. It only
// limits the wait: once in step, the pictures are held to the usual tolerance.
constexpr int kInStepWithinMs = 15000;

struct Source {
  QString path;
  QSize size;
  double fps;
};

QString positionsNow();

// The players' positions as the latest grab began, and how long it took: a
// loaded machine may take a second over a grab, and the positions read after
// it are then that much later than what it shows.
QString positionsAtGrab;
qint64 grabMs = 0;

// The whole desktop in one request, so that every display is seen at the
// same instant.
QImage grabDesktop() {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect desktop = screen->virtualGeometry();
  positionsAtGrab = positionsNow();
  QElapsedTimer took;
  took.start();
  QImage image =
      screen->grabWindow(0, desktop.x(), desktop.y(), desktop.width(), desktop.height()).toImage();
  grabMs = took.elapsed();
  return image;
}

// A grab holds up this thread, which is also the one that puts the players'
// pictures on the displays: on a loaded machine a grab takes hundreds of
// milliseconds, and grabs back to back leave the pictures no time to follow
// their players. Before the next grab, the pictures are given time until
// every display could have been put twice (or two seconds at most).
void letThePicturesFollow(int displays) {
  media::WindowPresenter* presenter = media::WindowPresenter::instance();
  if (!presenter) {
    QTest::qWait(200);
    return;
  }
  const std::uint64_t before = presenter->puts();
  (void)QTest::qWaitFor(
      [&] { return presenter->puts() >= before + 2 * static_cast<std::uint64_t>(displays); }, 2000);
}

// Where a movie of this size shows on a display: fitted and centred.
QRect pictureOn(const QRect& display, const QSize& movie) {
  QSize fitted = movie;
  fitted.scale(display.size(), Qt::KeepAspectRatio);
  QRect r(QPoint(0, 0), fitted);
  r.moveCenter(display.center());
  return r;
}

QRect displayRect(int i) {
  const kxMonitorSelector* d = Module1::TheDisplayArray[i];
  return {d->RealLeft - Module1::BackgroundLeft, d->RealTop - Module1::BackgroundTop, d->RealWidth,
          d->RealHeight};
}

// The distance between two frame numbers on a loop of loopFrames frames.
int loopDistance(int a, int b, int loopFrames) {
  const int d = std::abs(a - b) % loopFrames;
  return std::min(d, loopFrames - d);
}

// Whether every player plays within the local sync's tolerance of the
// reference player, as that sync compares them: what its passes bring about.
bool playersInStep() {
  const winBackground* presentation = Module1::ThePresentation;
  if (!presentation || presentation->QuickTimeVideos < 1) return false;
  const media::MoviePlayer* reference = presentation->QuickTimeVideoArray[0]->kxMoviePlayer();
  for (int i = 0; i < presentation->QuickTimeVideos; ++i) {
    const media::MoviePlayer* player = presentation->QuickTimeVideoArray[i]->kxMoviePlayer();
    if (!player->isPlaying() || std::abs(player->position() - reference->position()) >
                                    winBackground::kSyncToleranceSeconds) {
      return false;
    }
  }
  return true;
}

// Whether the players' clocks agree to the millisecond (on the loop), as
// they do in the Mirrored mode whatever their pictures show.
bool playersClocksAgree() {
  const winBackground* presentation = Module1::ThePresentation;
  if (!presentation || presentation->QuickTimeVideos < 1) return false;
  const double reference = presentation->QuickTimeVideoArray[0]->kxMoviePlayer()->position();
  for (int i = 1; i < presentation->QuickTimeVideos; ++i) {
    double apart = std::fmod(
        std::abs(presentation->QuickTimeVideoArray[i]->kxMoviePlayer()->position() - reference),
        kLoopSeconds);
    apart = std::min(apart, kLoopSeconds - apart);
    if (apart > 0.001) return false;
  }
  return true;
}

QString positionsNow() {
  const winBackground* presentation = Module1::ThePresentation;
  QStringList seconds;
  for (int i = 0; presentation && i < presentation->QuickTimeVideos; ++i) {
    const media::MoviePlayer* player = presentation->QuickTimeVideoArray[i]->kxMoviePlayer();
    seconds << QString::number(player->position(), 'f', 3);
  }
  return seconds.join(QLatin1Char(' '));
}

// The players' own positions, to tell in a failure whether their clocks or
// only their pictures are apart, and where they were when the desktop was
// grabbed.
QString playerPositions() {
  return QStringLiteral("players at %1 s; at %2 s when the last grab began, which took %3 ms")
      .arg(positionsNow(), positionsAtGrab)
      .arg(grabMs);
}

// Waits until the players are in step and then until one grab of the desktop
// passes the test's check of the pictures (which gives an empty text when
// they pass, else what is wrong), within kInStepWithinMs in all. The check
// that follows a wait like this one is what shows that they stay in step.
template <typename Check>
QString waitUntilInStep(Check check) {
  QElapsedTimer waited;
  waited.start();
  if (!QTest::qWaitFor(playersInStep, kInStepWithinMs)) {
    return QStringLiteral("the players are not in step after %1 ms (%2)")
        .arg(kInStepWithinMs)
        .arg(playerPositions());
  }
  QString fault;
  (void)QTest::qWaitFor(
      [&] {
        letThePicturesFollow(3);
        fault = check(grabDesktop());
        return fault.isEmpty();
      },
      std::max<int>(0, kInStepWithinMs - waited.elapsed()));
  return fault.isEmpty() ? fault : QStringLiteral("%1 (%2)").arg(fault, playerPositions());
}

}  // namespace

class presentation_e2e : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<Fixture> fixture_;
  Source wide_;      // 640x360, 30 fps
  Source narrow_;    // 480x360, 25 fps
  Source square_;    // 640x480, 20 fps
  Source panorama_;  // as wide as the three displays together

  Source make(const QString& name, int width, int height, double fps) {
    return {fixture_->movie(name, {.width = width, .height = height, .fps = fps, .seconds = 6.0}),
            QSize(width, height), fps};
  }

 private slots:
  void initTestCase() {
    QCOMPARE(QGuiApplication::screens().size(), 3);
    fixture_ = std::make_unique<Fixture>();
    wide_ = make(QStringLiteral("wide.mp4"), 640, 360, 30.0);
    narrow_ = make(QStringLiteral("narrow.mp4"), 480, 360, 25.0);
    square_ = make(QStringLiteral("square.mp4"), 640, 480, 20.0);
    panorama_ = make(QStringLiteral("panorama.mp4"), 1280, 270, 30.0);
    // The first grab sets up the X connection's image transfer, which stalls
    // the event loop for a moment; take that before any movie plays.
    QVERIFY(!grabDesktop().isNull());
  }
  void init() { fixture_->startProgram(); }
  void cleanup() { fixture_->tearDownPresentation(); }
  void cleanupTestCase() { fixture_.reset(); }

  void standardModeShowsEachDisplaysOwnMovie() {
    Module1::VideoMode = 0;
    const Source sources[3] = {wide_, narrow_, square_};
    for (int i = 0; i < 3; ++i) {
      fixture_->chooseVideo(i, sources[i].path, false);
    }
    Module1::StartPlayers(kLoopSeconds);

    const auto fault = [&](const QImage& desktop) -> QString {
      double seconds[3];
      for (int i = 0; i < 3; ++i) {
        const QRect picture = pictureOn(displayRect(i), sources[i].size);
        const int frame = testmedia::readFrameNumber(desktop, picture);
        if (frame < 0) return QStringLiteral("display %1 unreadable").arg(i);
        seconds[i] = frame / sources[i].fps;
      }
      // Each at its own rate, all at about the same time on the loop.
      for (int i = 1; i < 3; ++i) {
        double apart = std::fmod(std::abs(seconds[i] - seconds[0]), kLoopSeconds);
        apart = std::min(apart, kLoopSeconds - apart);
        if (apart >= 0.15) {
          return QStringLiteral("display %1 at %2 s, display 0 at %3 s")
              .arg(i)
              .arg(seconds[i])
              .arg(seconds[0]);
        }
      }
      // The narrower movies leave black bars at the sides of their displays.
      const QRect d1 = displayRect(1);
      const QRect d2 = displayRect(2);
      if (QColor(desktop.pixel(d1.left() + 100, d1.center().y())) != QColor(Qt::black) ||
          QColor(desktop.pixel(d2.left() + 50, d2.center().y())) != QColor(Qt::black)) {
        return QStringLiteral("no black bars beside the narrower movies");
      }
      return {};
    };
    const QString first = waitUntilInStep(fault);
    QVERIFY2(first.isEmpty(), qPrintable(first));
    for (int sample = 0; sample < 3; ++sample) {
      QTest::qWait(700);
      const QString problem = fault(grabDesktop());
      QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("sample %1: %2 (%3)")
                                                 .arg(sample)
                                                 .arg(problem)
                                                 .arg(playerPositions())));
    }
  }

  void mirroredModeKeepsAllDisplaysInStep() {
    Module1::VideoMode = 1;
    fixture_->chooseVideo(0, wide_.path, false);
    fixture_->chooseVideo(1, narrow_.path, false);  // plays no part
    Module1::StartPlayers(kLoopSeconds);

    const int loopFrames = static_cast<int>(kLoopSeconds * wide_.fps);
    int frames[3];
    // What a look found wrong: the kind decides whether it may be looked at
    // again (see below).
    enum class Fault { None, Unreadable, Apart };
    Fault kind = Fault::None;
    const auto fault = [&](const QImage& desktop) -> QString {
      kind = Fault::Unreadable;
      for (int i = 0; i < 3; ++i) {
        frames[i] = testmedia::readFrameNumber(desktop, pictureOn(displayRect(i), wide_.size));
        if (frames[i] < 0 || frames[i] >= loopFrames) {
          return QStringLiteral("display %1 read %2").arg(i).arg(frames[i]);
        }
      }
      kind = Fault::Apart;
      for (int i = 1; i < 3; ++i) {
        if (loopDistance(frames[i], frames[0], loopFrames) > 1) {
          return QStringLiteral("frames %1 %2 %3").arg(frames[0]).arg(frames[1]).arg(frames[2]);
        }
      }
      kind = Fault::None;
      return {};
    };
    const QString first = waitUntilInStep(fault);
    QVERIFY2(first.isEmpty(), qPrintable(first));

    int samples = 0;
    int seamsSeen = 0;
    int previous = -1;
    // A look that catches a display behind while its players' clocks agree
    // to the millisecond is looked at again: on a machine whose cores are
    // all taken, the X server or a decoder can be held up for a few frames,
    // and the display then shows its next frame late. Displays out of step
    // stay so look after look; one that is only held up is back in step at
    // the next look, once the displays have been given new pictures. Few samples may need one, or
    // the holding up is the rule. Anything else fails at once: a display that shows no frame of the
    // loop, or pictures apart because their players' clocks are.
    constexpr int kLooks = 3;
    int samplesLookedAgain = 0;
    // Enough samples to cross several seams, at steps that are no divisor of
    // the loop, so that they fall all over it, near its seam too; a loaded
    // machine that takes longer over a sample gets more time, within a bound.
    constexpr int kSamples = 30;
    constexpr int kSeams = 5;
    constexpr int kStepMs = 650;
    constexpr int kSamplingWithinMs = 120000;
    QElapsedTimer elapsed;
    elapsed.start();
    while ((samples < kSamples || seamsSeen < kSeams) && elapsed.elapsed() < kSamplingWithinMs) {
      QString problem = fault(grabDesktop());
      const bool heldUp = kind == Fault::Apart && playersClocksAgree();
      const QString firstProblem =
          problem.isEmpty()
              ? problem
              : QStringLiteral("%1 (%2; %3)")
                    .arg(problem, playerPositions(),
                         kind == Fault::Unreadable
                             ? QStringLiteral("a display shows no frame of the loop")
                         : heldUp ? QStringLiteral("a display held up, the clocks agree")
                                  : QStringLiteral("the players' clocks apart"));
      if (heldUp) {
        ++samplesLookedAgain;
        qInfo("sample %d looked at again: %s", samples, qPrintable(firstProblem));
        for (int look = 1; look < kLooks && !problem.isEmpty(); ++look) {
          letThePicturesFollow(3);
          problem = fault(grabDesktop());
        }
      }
      QVERIFY2(problem.isEmpty(),
               qPrintable(heldUp ? QStringLiteral("sample %1: %2 (%3), %4 looks in a row; the "
                                                  "first: %5")
                                       .arg(samples)
                                       .arg(problem, playerPositions())
                                       .arg(kLooks)
                                       .arg(firstProblem)
                                 : QStringLiteral("sample %1: %2").arg(samples).arg(firstProblem)));
      if (previous >= 0 && frames[0] < previous) {
        ++seamsSeen;
      }
      previous = frames[0];
      ++samples;
      QTest::qWait(kStepMs);
    }
    qInfo("%d samples over %lld ms, %d seams, %d looked at again", samples,
          static_cast<long long>(elapsed.elapsed()), seamsSeen, samplesLookedAgain);
    QVERIFY(samples >= kSamples);
    QVERIFY(seamsSeen >= kSeams);
    QVERIFY2(samplesLookedAgain * 10 <= samples,
             qPrintable(QStringLiteral("%1 of %2 samples were looked at again")
                            .arg(samplesLookedAgain)
                            .arg(samples)));
  }

  void spannedModeShowsOneMovieAcrossAllDisplays() {
    Module1::VideoMode = 2;
    fixture_->chooseVideo(0, panorama_.path, false);
    fixture_->chooseVideo(1, wide_.path, false);  // plays no part
    Module1::StartPlayers(kLoopSeconds);
    const QRect all(0, 0, Module1::BackgroundWidth, Module1::BackgroundHeight);
    // The frame number's blocks run across all three displays, so it reads
    // only when one picture spans them.
    const QString fault = waitUntilInStep([&](const QImage& desktop) {
      return testmedia::readFrameNumber(desktop, pictureOn(all, panorama_.size)) >= 0
                 ? QString()
                 : QStringLiteral("no frame number across the displays");
    });
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(Module1::ThePresentation->QuickTimeVideos, 1);

    // The operator's Escape, typed on the X server, ends the presentation.
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {"key", "Escape"}), 0);
    QTRY_VERIFY(Module1::ThePresentation.isNull());
  }
};

QTEST_MAIN(presentation_e2e)
#include "presentation_e2e.moc"
