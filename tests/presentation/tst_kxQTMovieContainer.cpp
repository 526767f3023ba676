// The movie container: fitting the player to its movie, the click that ends
// the presentation, and the replay of a player that stops.
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include "core/Module1.h"
#include "platform/media/Movie.h"
#include "platform/media/MoviePlayer.h"
#include "presentation/PresentationFixture.h"
#include "presentation/kxQTMovieContainer.h"
#include "presentation/winBackground.h"
#include "ui/MainWindow.h"

using presentationtest::Fixture;

namespace {

// A movie with nothing to play: zero length, no tracks.
class EmptyMovie : public media::Movie {
 public:
  QString path() const override { return QStringLiteral("/nonexistent/empty.mov"); }
  // Both base sizes are 0, so the width/height ratio is 0/0, not a number; this is the case
  // playerThatCannotPlayDoesNotSpin checks.
  int baseWidth() const override { return 0; }
  int baseHeight() const override { return 0; }
  double durationSeconds() const override { return 0.0; }
  int trackCount() const override { return 0; }
  QString trackMediaType(int) const override { return {}; }
  double trackFrameRate(int) const override { return 0.0; }
  QImage pictureAt(double) const override { return {}; }
};

}  // namespace

// The program starts once for the whole run, and cleanup closes any presentation a test opened.
// Most tests build their container on the stack, so it is destroyed when the test ends.
class tst_kxQTMovieContainer : public QObject {
  Q_OBJECT

 private:
  // Generates, once per size, a 2 s, 1 fps movie and opens it; the size in the file name lets
  // repeated sizes reuse the same file.
  std::shared_ptr<const media::Movie> movieOfSize(int width, int height) {
    const QString name = QStringLiteral("m%1x%2.mp4").arg(width).arg(height);
    return media::Movie::open(
        fixture_->movie(name, {.width = width, .height = height, .fps = 1.0, .seconds = 2.0}));
  }
  std::unique_ptr<Fixture> fixture_;

 private slots:
  void initTestCase() {
    fixture_ = std::make_unique<Fixture>();
    fixture_->startProgram();
  }
  void cleanupTestCase() { fixture_.reset(); }
  void cleanup() { fixture_->tearDownPresentation(); }

  // The player keeps the movie's aspect ratio, is centred, and is then made 16 px taller. For
  // 640x480 in 1920x1080: scale 1080/480 = 2.25, width 1440, x = (1920-1440)/2 = 240, height
  // 1080+16 = 1096. For 1920x1080 in 1280x1024: height 720, y = (1024-720)/2 = 152, height 736.
  void fitsMovieIntoContainer_data() {
    QTest::addColumn<QSize>("container");
    QTest::addColumn<QSize>("movie");
    QTest::addColumn<QRect>("player");
    QTest::newRow("narrower movie: height filled, centred across")
        << QSize(1920, 1080) << QSize(640, 480) << QRect(240, 0, 1440, 1096);
    QTest::newRow("wider movie: width filled, centred down")
        << QSize(1280, 1024) << QSize(1920, 1080) << QRect(0, 152, 1280, 736);
    QTest::newRow("same aspect: container filled")
        << QSize(1920, 1080) << QSize(1280, 720) << QRect(0, 0, 1920, 1096);
    // No resize event comes for the design size; the movie is fitted anyway.
    QTest::newRow("design size, narrower movie")
        << QSize(640, 360) << QSize(640, 480) << QRect(80, 0, 480, 376);
    QTest::newRow("design size, same aspect")
        << QSize(640, 360) << QSize(1280, 720) << QRect(0, 0, 640, 376);
  }
  // placeAt positions the container and fits the player in one call; the canvas always covers the
  // whole container.
  void fitsMovieIntoContainer() {
    QFETCH(QSize, container);
    QFETCH(QSize, movie);
    QFETCH(QRect, player);
    kxQTMovieContainer c;
    auto m = movieOfSize(movie.width(), movie.height());
    QVERIFY(m);
    c.kxMoviePlayer()->setMovie(m);
    c.placeAt(0, 0, container.width(), container.height());
    QCOMPARE(c.kxMoviePlayer()->geometry(), player);
    QVERIFY(!c.kxMoviePlayer()->isHidden());
    QCOMPARE(c.Canvas1()->geometry(), QRect(QPoint(0, 0), container));

    // Every run recomputes from the movie, so running again changes nothing
    // (the 16 extra pixels are not added twice).
    c.ResizeMovieController();
    QCOMPARE(c.kxMoviePlayer()->geometry(), player);
  }

  // Once the container is shown, a later resize refits the player when the resize event arrives,
  // hence the QTRY.
  void refitsOnResize() {
    kxQTMovieContainer c;
    c.kxMoviePlayer()->setMovie(movieOfSize(640, 480));
    c.placeAt(0, 0, 640, 360);
    c.show();
    QVERIFY(QTest::qWaitForWindowExposed(&c));
    c.resize(1920, 1080);
    QTRY_COMPARE(c.kxMoviePlayer()->geometry(), QRect(240, 0, 1440, 1096));
    QCOMPARE(c.Canvas1()->geometry(), QRect(0, 0, 1920, 1080));
  }

  // setMovie alone leaves the player hidden, unmoved and stopped, though set to loop. Only the
  // next placeAt fits it to the movie.
  void settingMovieAloneNeitherFitsNorPlays() {
    kxQTMovieContainer c;
    c.placeAt(0, 0, 1920, 1080);
    QVERIFY(c.kxMoviePlayer()->isHidden());  // no movie: hidden
    const QRect before = c.kxMoviePlayer()->geometry();
    c.kxMoviePlayer()->setMovie(movieOfSize(640, 480));
    QCOMPARE(c.kxMoviePlayer()->geometry(), before);
    QVERIFY(c.kxMoviePlayer()->isHidden());
    QVERIFY(!c.kxMoviePlayer()->isPlaying());
    QVERIFY(c.kxMoviePlayer()->looping());
    c.placeAt(0, 0, 1920, 1080);
    QCOMPARE(c.kxMoviePlayer()->geometry(), QRect(240, 0, 1440, 1096));
  }

  void clickAnywhereClosesPresentation_data() {
    QTest::addColumn<bool>("withMovie");
    QTest::addColumn<QPoint>("at");
    QTest::newRow("over the movie") << true << QPoint(960, 540);
    QTest::newRow("over the black bar") << true << QPoint(100, 540);
    QTest::newRow("container without movie") << false << QPoint(960, 540);
  }
  // A press anywhere on the container closes the presentation and is accepted: over the movie,
  // over the black bar, or where there is no movie. The main window comes back and the window is
  // deleted on the next deferred-delete pass.
  void clickAnywhereClosesPresentation() {
    QFETCH(bool, withMovie);
    QFETCH(QPoint, at);
    Module1::BackgroundWidth = 1920;
    Module1::BackgroundHeight = 1080;
    // Built by hand with one container, which keeps the builder and its files out of this test.
    // BackgroundWidth and BackgroundHeight are set first because the window takes its size from
    // them.
    QPointer<winBackground> w = new winBackground();
    Module1::ThePresentation = w.data();
    auto* c = new kxQTMovieContainer(w);
    w->QuickTimeVideoArray.append(c);
    w->QuickTimeVideos = 1;
    if (withMovie) {
      c->kxMoviePlayer()->setMovie(movieOfSize(640, 480));
    }
    c->placeAt(0, 0, 1920, 1080);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));

    // The canvas lies above the player, so it is the one hit wherever the
    // click lands.
    QCOMPARE(w->childAt(at), c->Canvas1());
    QMouseEvent press(QEvent::MouseButtonPress, c->Canvas1()->mapFrom(w, QPointF(at)),
                      w->mapToGlobal(QPointF(at)), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // Cleared first, so that the check afterwards proves the handler accepted the event.
    press.setAccepted(false);
    QApplication::sendEvent(c->Canvas1(), &press);
    QVERIFY(press.isAccepted());  // reported as handled

    QVERIFY(Module1::ThePresentation.isNull());
    QVERIFY(MainWindow::instance()->isVisible());
    presentationtest::processDeferredDeletes();
    QVERIFY(w.isNull());
  }

  // A stop triggers a replay on a later turn of the event loop. Two stops in one turn give a
  // single replay, so played goes from 1 to 2, not 3.
  void stoppedPlayerPlaysAgainOncePerTurn() {
    kxQTMovieContainer c;
    c.kxMoviePlayer()->setMovie(movieOfSize(640, 360));
    c.placeAt(0, 0, 640, 360);
    QSignalSpy played(c.kxMoviePlayer(), &media::MoviePlayer::played);
    c.kxMoviePlayer()->play();
    QCOMPARE(played.count(), 1);
    c.kxMoviePlayer()->stop();
    c.kxMoviePlayer()->stop();
    QTRY_VERIFY(c.kxMoviePlayer()->isPlaying());
    QCoreApplication::processEvents();
    QCOMPARE(played.count(), 2);  // two stops in one turn: one replay
  }

  // A player whose movie cannot play must not loop between stop and replay: over 100 ms at most
  // one play and one stop are seen.
  void playerThatCannotPlayDoesNotSpin() {
    kxQTMovieContainer c;
    c.kxMoviePlayer()->setMovie(std::make_shared<EmptyMovie>());
    c.placeAt(0, 0, 640, 360);
    // Both base sizes 0: the aspect ratio is not a number, the player keeps
    // its size (then 16 px taller), centred and shown.
    QCOMPARE(c.kxMoviePlayer()->geometry(), QRect(0, 0, 640, 376));
    QVERIFY(!c.kxMoviePlayer()->isHidden());
    QSignalSpy played(c.kxMoviePlayer(), &media::MoviePlayer::played);
    QSignalSpy stopped(c.kxMoviePlayer(), &media::MoviePlayer::stopped);
    c.kxMoviePlayer()->play();
    c.kxMoviePlayer()->stop();
    QTest::qWait(100);
    QVERIFY(played.count() <= 1);
    QVERIFY(stopped.count() <= 1);
  }

  // Without a movie, a stop brings no replay. The count taken right after play is the baseline, so
  // the test does not depend on whether play on an empty player emits played.
  void playerWithoutMovieIsNotReplayed() {
    kxQTMovieContainer c;
    QSignalSpy played(c.kxMoviePlayer(), &media::MoviePlayer::played);
    c.kxMoviePlayer()->play();
    const int playsAsked = static_cast<int>(played.count());
    c.kxMoviePlayer()->stop();
    QTest::qWait(50);
    QCOMPARE(played.count(), playsAsked);
  }
};

QTEST_MAIN(tst_kxQTMovieContainer)
#include "tst_kxQTMovieContainer.moc"
