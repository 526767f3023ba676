// Players in windows of a real X server: what the screen shows when pictures
// are put into the windows directly, shared between players of one movie,
// moved apart, stopped, covered and uncovered.
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/media/MoviePlayer.h"
#include "platform/media/WindowPresenter.h"
#include "support/TestMedia.h"

using media::Movie;
using media::MoviePlayer;
using media::WindowPresenter;

namespace {

// The frame number the screen shows inside w, -1 when none can be read.
int frameOnScreen(const QWidget& w) {
  const QRect r(w.mapToGlobal(QPoint(0, 0)), w.size());
  const QPixmap shot =
      QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
  return testmedia::readFrameNumber(shot.toImage());
}

}  // namespace

class tst_WindowPresenter : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;
  QString movie_;

  std::unique_ptr<MoviePlayer> shownPlayer(QPoint at) {
    auto p = std::make_unique<MoviePlayer>();
    p->setGeometry(QRect(at, QSize(320, 180)));
    p->setMovie(Movie::open(movie_));
    p->setLooping(true);
    p->show();
    return p;
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY(WindowPresenter::instance());
    MoviePlayer::setSoundEnabledForAll(false);
    movie_ = dir_.filePath("v.mp4");
    QVERIFY(testmedia::generate(movie_, {.width = 320, .height = 180, .fps = 10, .seconds = 10}));
  }

  // Two players of one movie: each window shows the frame of its own time,
  // and a frame both show is converted once.
  void playersOfOneMovieShareTheirPictures() {
    auto a = shownPlayer({0, 0});
    auto b = shownPlayer({400, 0});
    QVERIFY(QTest::qWaitForWindowExposed(a.get()) && QTest::qWaitForWindowExposed(b.get()));
    WindowPresenter* presenter = WindowPresenter::instance();
    const std::uint64_t conversions = presenter->conversions(), puts = presenter->puts();
    a->play();
    b->play();
    QTest::qWait(1500);
    const std::uint64_t converted = presenter->conversions() - conversions;
    const std::uint64_t put = presenter->puts() - puts;
    // About 15 frames each; each converted once and put into both windows.
    QVERIFY2(put >= 20, qPrintable(QString("%1 puts").arg(put)));
    QVERIFY2(converted * 2 <= put + 2,
             qPrintable(QString("%1 conversions for %2 puts").arg(converted).arg(put)));
    for (MoviePlayer* p : {a.get(), b.get()}) {
      const int expected = static_cast<int>(p->position() * 10);
      const int shown = frameOnScreen(*p);
      QVERIFY2(std::abs(shown - expected) <= 2,
               qPrintable(QString("shows %1, at %2").arg(shown).arg(expected)));
    }

    // Moved apart, each shows its own frames; back in step, they share again.
    b->setPosition(6.0);
    QTest::qWait(600);
    for (int look = 0; look < 3; ++look) {
      const int onA = frameOnScreen(*a), onB = frameOnScreen(*b);
      const int atA = static_cast<int>(a->position() * 10),
                atB = static_cast<int>(b->position() * 10);
      QVERIFY2(
          std::abs(onA - atA) <= 2 && std::abs(onB - atB) <= 2,
          qPrintable(QString("shown %1 and %2, at %3 and %4").arg(onA).arg(onB).arg(atA).arg(atB)));
      QTest::qWait(150);
    }
  }

  // A stopped player's frame stays on screen when its window is covered and
  // uncovered: the window system then shows what Qt holds of the window,
  // which must be that frame and not one from before the direct puts.
  void stoppedFrameOutlivesBeingCovered() {
    auto p = shownPlayer({0, 300});
    QVERIFY(QTest::qWaitForWindowExposed(p.get()));
    p->play();
    QTest::qWait(1200);
    // The frame due now taken (and put on screen) while playing, so that the
    // stop takes no newer one to paint through Qt.
    p->currentFrameImage();
    p->stop();
    QTest::qWait(200);
    const int frame = static_cast<int>(p->position() * 10);
    QVERIFY(frame >= 5);
    QCOMPARE(frameOnScreen(*p), frame);

    QWidget cover;
    cover.setGeometry(QRect(p->geometry().topLeft(), QSize(320, 180)));
    cover.setAutoFillBackground(true);
    cover.setPalette(QPalette(Qt::red));
    cover.show();
    QVERIFY(QTest::qWaitForWindowExposed(&cover));
    QTest::qWait(200);
    QCOMPARE(frameOnScreen(*p), -1);
    cover.hide();
    QTest::qWait(300);
    QCOMPARE(frameOnScreen(*p), frame);
  }
};

QTEST_MAIN(tst_WindowPresenter)
#include "tst_WindowPresenter.moc"
