// The player's time base on an injected clock, the frame it shows after a
// position write, looping across the seam, its life cycle, and movies with
// nothing to show or of extreme shape.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/media/EditableMovie.h"
#include "platform/media/MoviePlayer.h"
#include "platform/media/TrackWalk.h"
#include "support/TestMedia.h"

using media::Movie;
using media::MoviePlayer;

class tst_MoviePlayer : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;
  std::shared_ptr<platform::ManualClock> clock_;
  QString file(const QString& name) const { return dir_.filePath(name); }

  std::unique_ptr<MoviePlayer> player(const QString& name, bool looping = true) {
    auto p = std::make_unique<MoviePlayer>(nullptr, clock_);
    p->resize(320, 180);
    p->setMovie(Movie::open(file(name)));
    p->setLooping(looping);
    return p;
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    MoviePlayer::setSoundEnabledForAll(false);
    QVERIFY(testmedia::generate(file("v10.mp4"), {.width = 320,
                                                  .height = 180,
                                                  .fps = 10,
                                                  .seconds = 10,
                                                  .keyframeIntervalSeconds = 5,
                                                  .sound = true}));
    QVERIFY(
        testmedia::generate(file("filler"), {.width = 160, .height = 90, .fps = 1, .seconds = 60}));
    // A transport stream, which has no index, with key frames 8 s apart.
    QVERIFY(testmedia::generate(
        file("k8.mp4"),
        {.width = 320, .height = 180, .fps = 10, .seconds = 10, .keyframeIntervalSeconds = 8}));
    QVERIFY(testmedia::remuxToTransportStream(file("k8.mp4"), file("k8.ts")));
    auto src = media::EditableMovie::open(file("v10.mp4"));
    auto filler = media::EditableMovie::open(file("filler"));
    auto mv = media::EditableMovie::create(file("tmp_0"));
    QVERIFY(src && filler && mv);
    mv->appendSegment(mv->addVideoTrack(320, 180, 1.0), *filler, 1, 0.0, 25.0, false, false);
    mv->appendSegment(mv->addVideoTrack(320, 180, 10.0), *src, 1, 0.0, 25.0, false, false);
    mv.reset();

    // Loops far shorter than a frame, as a server may ask for.
    for (const double seconds : {1e-7, 1e-300, 4.9e-324, 1e-5, 0.001}) {
      auto loop = media::EditableMovie::create(file(QString("loop_%1").arg(seconds)));
      QVERIFY(loop);
      QVERIFY(loop->appendSegment(loop->addVideoTrack(320, 180, 10.0), *src, 1, 0.0, seconds, false,
                                  false));
    }
    // A file cut inside its first key frame: it opens, with its full
    // duration, but holds no picture that can be decoded.
    QVERIFY(testmedia::generate(file("whole.mp4"), {.width = 320,
                                                    .height = 180,
                                                    .fps = 10,
                                                    .seconds = 3,
                                                    .keyframeIntervalSeconds = 1,
                                                    .indexFirst = true}));
    QFile whole(file("whole.mp4"));
    QVERIFY(whole.open(QIODevice::ReadOnly));
    QByteArray bytes = whole.readAll();
    const qsizetype mdat = bytes.indexOf("mdat");
    QVERIFY(mdat > 0);
    QFile cut(file("cut.mp4"));
    QVERIFY(cut.open(QIODevice::WriteOnly));
    cut.write(bytes.left(mdat + 200));
    cut.close();
    QVERIFY(Movie::open(file("cut.mp4")));

    // A movie so wide that its fitted picture in any control is empty (wide
    // enough to show it, small enough that converting it at full size would
    // be quick, so that a player doing so is caught).
    auto wide = media::EditableMovie::create(file("wide"));
    QVERIFY(wide);
    wide->appendSegment(wide->addVideoTrack(20'000, 10, 10.0), *src, 1, 0.0, 10.0, false, false);
  }
  void init() {
    clock_ = std::make_shared<platform::ManualClock>();
    clock_->setUs(1'000'000'000);
  }

  void withoutMovie() {
    MoviePlayer p(nullptr, clock_);
    QSignalSpy stopped(&p, &MoviePlayer::stopped);
    QVERIFY(!p.hasMovie());
    p.setPosition(3.0);
    QCOMPARE(p.position(), 0.0);
    p.play();
    clock_->advanceUs(500'000);
    QCOMPARE(p.position(), 0.0);
    p.stop();
    QVERIFY(p.currentFrameImage().isNull());
    p.setMovie(Movie::open(file("missing.mp4")));
    QVERIFY(!p.hasMovie());
  }

  void positionFollowsTheClock_data() {
    QTest::addColumn<bool>("looping");
    QTest::addColumn<double>("written");
    QTest::addColumn<double>("readBack");
    QTest::addColumn<qint64>("advanceUs");
    QTest::addColumn<double>("expected");
    QTest::newRow("advances") << true << 2.5 << 2.5 << qint64(1'250'000) << 3.75;
    QTest::newRow("wraps at the duration") << true << 9.5 << 9.5 << qint64(1'000'000) << 0.5;
    QTest::newRow("many loops, no drift") << true << 0.0 << 0.0 << qint64(1'000'000'000) << 0.0;
    QTest::newRow("written past the end wraps") << true << 23.25 << 3.25 << qint64(0) << 3.25;
    QTest::newRow("written negative wraps") << true << -1.0 << 9.0 << qint64(0) << 9.0;
    QTest::newRow("not looping: held at the end")
        << false << 9.5 << 9.5 << qint64(2'000'000) << 10.0;
  }
  void positionFollowsTheClock() {
    QFETCH(bool, looping);
    QFETCH(double, written);
    QFETCH(double, readBack);
    QFETCH(qint64, advanceUs);
    QFETCH(double, expected);
    auto p = player("v10.mp4", looping);
    QSignalSpy stopped(p.get(), &MoviePlayer::stopped);
    p->play();
    clock_->advanceUs(333'333);
    p->setPosition(written);
    // Read back exactly, before any decoder has caught up.
    QCOMPARE(p->position(), readBack);
    clock_->advanceUs(advanceUs);
    QVERIFY(std::abs(p->position() - expected) < 1e-9);
    if (!looping) {
      p->currentFrameImage();  // the player notices the end
      QCOMPARE(stopped.count(), 1);
      QVERIFY(!p->isPlaying());
    }
  }

  void stopHoldsThePosition() {
    auto p = player("v10.mp4");
    QSignalSpy stopped(p.get(), &MoviePlayer::stopped);
    QSignalSpy played(p.get(), &MoviePlayer::played);
    p->setPosition(1.0);
    clock_->advanceUs(1'000'000);
    QCOMPARE(p->position(), 1.0);  // not playing yet
    p->play();
    clock_->advanceUs(1'500'000);
    p->stop();
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(played.count(), 1);
    clock_->advanceUs(5'000'000);
    QCOMPARE(p->position(), 2.5);
    p->play();
    clock_->advanceUs(250'000);
    QCOMPARE(p->position(), 2.75);
  }

  void frameShownAfterAWrite_data() {
    QTest::addColumn<QString>("movie");
    QTest::addColumn<double>("written");
    QTest::addColumn<int>("frame");  // 200 ms later
    QTest::newRow("near a key frame") << "v10.mp4" << 0.5 << 7;
    QTest::newRow("far from a key frame") << "v10.mp4" << 4.6 << 48;
    QTest::newRow("across the loop seam") << "v10.mp4" << 9.9 << 1;
    QTest::newRow("MPEG-TS, in its first key-frame interval") << "k8.ts" << 3.0 << 32;
    QTest::newRow("MPEG-TS, across the loop seam") << "k8.ts" << 9.9 << 1;
    QTest::newRow("reference: source") << "tmp_0" << 6.0 << 62;
    QTest::newRow("reference: filler under it") << "tmp_0" << 17.0 << 17;
  }
  void frameShownAfterAWrite() {
    QFETCH(QString, movie);
    QFETCH(double, written);
    QFETCH(int, frame);
    auto p = player(movie);
    p->play();
    p->setPosition(written);
    clock_->advanceUs(200'000);
    // The decoders catch up in real time; the clock stands still meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(
        std::abs(testmedia::readFrameNumber(p->currentFrameImage()) - frame) <= 0, 5000);
    // Playing on: the frames follow the clock.
    for (int step = 1; step <= 12; ++step) {
      clock_->advanceUs(100'000);
      const double pos = p->position();
      const int expected =
          movie == "tmp_0" && pos >= 10.0 ? int(pos) : int(std::floor(pos * 10 + 1e-6));
      QTRY_COMPARE_WITH_TIMEOUT(testmedia::readFrameNumber(p->currentFrameImage()), expected, 5000);
    }
  }

  void playersOfOneSourceEachFollowTheirOwnClock() {
    // Mirrored displays: three players of one source decode it together, yet
    // each shows the frame of its own position, also once one is moved away.
    std::vector<std::unique_ptr<MoviePlayer>> players;
    for (int i = 0; i < 3; ++i) players.push_back(player(i == 2 ? "tmp_0" : "v10.mp4"));
    for (auto& p : players) p->play();
    auto expect = [&](MoviePlayer& p) {
      const double pos = p.position();
      return p.movie()->durationSeconds() > 20 && pos >= 10.0 ? int(pos)
                                                              : int(std::floor(pos * 10 + 1e-6));
    };
    for (int step = 0; step < 25; ++step) {
      if (step == 8) players[1]->setPosition(4.6);
      if (step == 16) players[1]->setPosition(players[0]->position());  // back in step
      clock_->advanceUs(100'000);
      for (auto& p : players)
        QTRY_COMPARE_WITH_TIMEOUT(testmedia::readFrameNumber(p->currentFrameImage()), expect(*p),
                                  5000);
    }
  }

  void drawnFittedKeepingAspect() {
    auto p = player("v10.mp4");
    p->resize(400, 400);
    p->setPosition(3.0);
    QTRY_COMPARE_WITH_TIMEOUT(testmedia::readFrameNumber(p->currentFrameImage()), 30, 5000);
    const QImage shot = p->grab().toImage();
    // 16:9 in a square: black above and below, the picture across the middle.
    QCOMPARE(qGray(shot.pixel(200, 10)), 0);
    QCOMPARE(testmedia::readFrameNumber(shot, QRect(0, 87, 400, 225)), 30);

    // With a controller strip the picture fills the area above it, from the top.
    p->resize(400, 225 + 16);
    p->setControllerStripPixels(16);
    QTRY_COMPARE_WITH_TIMEOUT(testmedia::readFrameNumber(p->currentFrameImage()), 30, 5000);
    const QImage stripped = p->grab().toImage();
    QCOMPARE(testmedia::readFrameNumber(stripped, QRect(0, 0, 400, 225)), 30);
    QCOMPARE(qGray(stripped.pixel(200, 225 + 8)), 0);
    int topRowGray = 0;
    for (int x = 0; x < 400; ++x) topRowGray += qGray(stripped.pixel(x, 1));
    QVERIFY2(topRowGray / 400 > 20,
             "the picture starts at the top, not centred in the whole control");
  }

  void resizedPictureConvertedAgainAtOnce() {
    // The clock stands still: no new frame comes, the one shown is redrawn at the new size.
    auto p = player("v10.mp4");
    p->setPosition(3.0);
    QTRY_COMPARE_WITH_TIMEOUT(testmedia::readFrameNumber(p->currentFrameImage()), 30, 5000);
    QCOMPARE(p->currentFrameImage().size(), QSize(320, 180));
    p->resize(160, 90);
    QCOMPARE(p->currentFrameImage().size(), QSize(160, 90));
    QCOMPARE(testmedia::readFrameNumber(p->currentFrameImage()), 30);
    p->show();
    p->resize(640, 360);
    QCoreApplication::processEvents();
    QCOMPARE(p->currentFrameImage().size(), QSize(640, 360));
    QCOMPARE(testmedia::readFrameNumber(p->grab().toImage()), 30);
  }

  void shownInItsWindowAtItsPlace_data() {
    QTest::addColumn<bool>("covered");
    QTest::newRow("alone") << false;
    QTest::newRow("under a widget on top") << true;
  }
  void shownInItsWindowAtItsPlace() {
    // What the window presents, not what the player says it shows: the
    // picture lands at the player's place in its window, and a widget on top
    // of part of it keeps its own pixels.
    QFETCH(bool, covered);
    QWidget window;
    window.resize(420, 300);
    window.setAutoFillBackground(true);
    window.setPalette(QPalette(Qt::darkGreen));
    auto* p = new MoviePlayer(&window, clock_);
    p->setGeometry(60, 50, 320, 180);
    if (covered) {
      auto* cover = new QWidget(&window);
      cover->setGeometry(300, 0, 120, 120);
      cover->setAutoFillBackground(true);
      cover->setPalette(QPalette(Qt::white));
    }
    p->setMovie(Movie::open(file("v10.mp4")));
    p->setPosition(3.0);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE_WITH_TIMEOUT(testmedia::readFrameNumber(p->currentFrameImage()), 30, 5000);
    QImage shown;
    QTRY_VERIFY_WITH_TIMEOUT((shown = window.screen()->grabWindow(window.winId()).toImage(),
                              testmedia::readFrameNumber(shown, QRect(60, 50, 320, 180)) == 30),
                             5000);
    QCOMPARE(shown.pixelColor(30, 150), QColor(Qt::darkGreen));  // left of the player
    if (covered) QCOMPARE(shown.pixelColor(350, 100), QColor(Qt::white));
  }

  void picturesPlayWithSoundEnabled() {
    // The sound path is set up for a movie with sound; with a device the sound
    // is played, without one it is dropped, and the pictures go on either way.
    MoviePlayer::setSoundEnabledForAll(true);
    {
      auto p = player("v10.mp4");
      p->play();
      clock_->advanceUs(2'300'000);
      QTRY_COMPARE_WITH_TIMEOUT(testmedia::readFrameNumber(p->currentFrameImage()), 23, 5000);
      p->setPosition(9.0);
      QTRY_COMPARE_WITH_TIMEOUT(testmedia::readFrameNumber(p->currentFrameImage()), 90, 5000);
    }
    MoviePlayer::setSoundEnabledForAll(false);
  }

  void nothingToShowDoesNotSpin_data() {
    QTest::addColumn<QString>("movie");
    QTest::addColumn<int>("frame");  // what is shown; -1: nothing
    QTest::newRow("loop 1e-7 s") << "loop_1e-07" << -1;
    QTest::newRow("loop 1e-300 s") << "loop_1e-300" << -1;
    QTest::newRow("loop 4.9e-324 s") << "loop_4.94066e-324" << -1;
    QTest::newRow("loop 1e-5 s: its one frame") << "loop_1e-05" << 0;
    QTest::newRow("loop 1 ms: its one frame") << "loop_0.001" << 0;
    QTest::newRow("cut in its first key frame") << "cut.mp4" << -1;
  }
  void nothingToShowDoesNotSpin() {
    QFETCH(QString, movie);
    QFETCH(int, frame);
    auto p = std::make_unique<MoviePlayer>();  // on the real clock: loops pass by the million
    p->resize(320, 180);
    p->setMovie(Movie::open(file(movie)));
    QVERIFY(p->hasMovie());
    p->setLooping(true);
    p->play();
    const std::uint64_t before = media::trackWalkPasses.load();
    QTest::qWait(600);
    // A worker that spins makes thousands of passes here; one that waits makes
    // a handful (the first from where the clock is, one whole loop, and again
    // from the clock once).
    const std::uint64_t passes = media::trackWalkPasses.load() - before;
    QVERIFY2(passes <= 8, qPrintable(QString("%1 passes over the loop").arg(passes)));
    QCOMPARE(testmedia::readFrameNumber(p->currentFrameImage()), frame);
  }

  void extremeShapeDrawsNothing() {
    auto p = player("wide");
    QVERIFY(p->hasMovie());
    QCOMPARE(p->movie()->baseWidth(), 20'000);
    p->play();
    QTest::qWait(300);  // time for its first frames to be decoded
    for (int step = 0; step < 5; ++step) {
      clock_->advanceUs(100'000);
      QTest::qWait(20);
      // Its fitted picture is empty: nothing converted, nothing drawn.
      QVERIFY(p->currentFrameImage().isNull());
    }
    const QImage shot = p->grab().toImage();
    for (int y = 0; y < shot.height(); y += 7)
      for (int x = 0; x < shot.width(); x += 7) QCOMPARE(qGray(shot.pixel(x, y)), 0);

    // The same player drawn in a normal movie's area converts at that size.
    p->resize(200, 200);
    p->setMovie(Movie::open(file("v10.mp4")));
    p->play();
    QTRY_VERIFY_WITH_TIMEOUT(!p->currentFrameImage().isNull(), 5000);
    const QSize drawn = p->currentFrameImage().size();
    QVERIFY2(drawn.width() == 200 && drawn.height() <= 113 && drawn.height() >= 112,
             "converted at the size it is drawn");
  }

  void createPlayDestroyMany() {
    // Run under LeakSanitizer in the sanitizer build: nothing may stay behind.
    for (int i = 0; i < 100; ++i) {
      auto p = player(i % 2 ? "v10.mp4" : "tmp_0");
      p->play();
      p->setPosition(i * 0.37);
      if (i % 10 == 0) QTRY_VERIFY_WITH_TIMEOUT(!p->currentFrameImage().isNull(), 5000);
    }
  }
};

QTEST_MAIN(tst_MoviePlayer)
#include "tst_MoviePlayer.moc"
