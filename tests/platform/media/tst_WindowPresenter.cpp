// Players in windows of a real X server: what the screen shows when pictures
// are put into the windows directly, shared between players of one movie,
// moved apart, stopped, covered and uncovered; and that playing makes no
// shared memory and waits for no answer of the server, even when the server
// stops reading.
#include <dlfcn.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/media/MoviePlayer.h"
#include "platform/media/WindowPresenter.h"
#include "support/TestMedia.h"

using media::Movie;
using media::MoviePlayer;
using media::WindowPresenter;

namespace {

// Every wait for an answer of the X server on the GUI thread is counted while
// counting is on: libxcb's waiting calls are taken here before the library's
// own (the test exports them, so the library's callers reach these).
std::atomic<bool> countingWaits{false};
std::atomic<int> serverWaits{0};
std::thread::id guiThread;

void countWait() {
  if (countingWaits && std::this_thread::get_id() == guiThread) ++serverWaits;
}

template <typename F>
F realXcb(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" void* xcb_wait_for_reply(xcb_connection_t* c, unsigned int request,
                                    xcb_generic_error_t** e) {
  static const auto real = realXcb<decltype(&xcb_wait_for_reply)>("xcb_wait_for_reply");
  countWait();
  return real(c, request, e);
}

extern "C" void* xcb_wait_for_reply64(xcb_connection_t* c, uint64_t request,
                                      xcb_generic_error_t** e) {
  static const auto real = realXcb<decltype(&xcb_wait_for_reply64)>("xcb_wait_for_reply64");
  countWait();
  return real(c, request, e);
}

extern "C" xcb_generic_error_t* xcb_request_check(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  static const auto real = realXcb<decltype(&xcb_request_check)>("xcb_request_check");
  countWait();
  return real(c, cookie);
}

namespace {

// Holds the X server for every other client (so that it reads none of our
// requests) until released, from a connection and a thread of their own;
// after `longest` it lets go by itself, so that a GUI thread stuck waiting for
// the server is let go in the end too.
class ServerGrab {
 public:
  explicit ServerGrab(std::chrono::milliseconds longest)
      : thread_([this, longest] {
          xcb_connection_t* c = xcb_connect(nullptr, nullptr);
          xcb_grab_server(c);
          // Answered only once the grab is in force.
          std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
          held_ = !xcb_connection_has_error(c);
          {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, longest, [this] { return releasing_; });
          }
          xcb_ungrab_server(c);
          xcb_flush(c);
          xcb_disconnect(c);
          released_ = true;
        }) {}
  ~ServerGrab() {
    release();
    thread_.join();
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      releasing_ = true;
    }
    wake_.notify_one();
  }
  bool held() const { return held_; }
  bool released() const { return released_; }

 private:
  std::atomic<bool> held_{false}, released_{false};
  std::mutex mutex_;  // guards releasing_
  std::condition_variable wake_;
  bool releasing_ = false;
  std::thread thread_;  // last: starts once everything above exists
};

// The frame number the screen shows inside w, -1 when none can be read.
int frameOnScreen(const QWidget& w) {
  const QRect r(w.mapToGlobal(QPoint(0, 0)), w.size());
  const QPixmap shot =
      QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
  return testmedia::readFrameNumber(shot.toImage());
}

// Waits, within a bound generous for a loaded machine, until the screen shows
// in p the frame of its time (within two frames of the 10 fps movie). Empty
// when it does, else what it saw last.
QString waitForFrameOfItsTime(const MoviePlayer& p) {
  int shown = -1, expected = 0;
  const bool seen = QTest::qWaitFor(
      [&] {
        expected = static_cast<int>(p.position() * 10);
        shown = frameOnScreen(p);
        return std::abs(shown - expected) <= 2;
      },
      10000);
  return seen ? QString() : QString("shows %1, at %2").arg(shown).arg(expected);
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
    guiThread = std::this_thread::get_id();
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
    // Each frame converted once and put into both windows.
    const bool putEnough = QTest::qWaitFor([&] { return presenter->puts() - puts >= 20; }, 15000);
    const std::uint64_t converted = presenter->conversions() - conversions;
    const std::uint64_t put = presenter->puts() - puts;
    QVERIFY2(putEnough, qPrintable(QString("%1 puts").arg(put)));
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
    const QString settled = waitForFrameOfItsTime(*b);
    QVERIFY2(settled.isEmpty(), qPrintable(settled));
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

  // A player's pictures are made when it has its movie and its size, before
  // it plays: while it plays, none is made and the GUI thread waits for no
  // answer of the server, so a frame never waits for shared memory to be
  // faulted in or attached.
  void playingMakesNoPictureAndWaitsForNothing() {
    WindowPresenter* presenter = WindowPresenter::instance();
    const std::uint64_t madeBefore = presenter->imagesMade();
    auto p = shownPlayer({0, 600});
    QVERIFY(presenter->imagesMade() > madeBefore);
    QVERIFY(QTest::qWaitForWindowExposed(p.get()));

    // The count itself: one deliberate wait for the server is one (a libxcb
    // whose calls to itself do not reach the functions above would say 0).
    xcb_connection_t* connection =
        qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    serverWaits = 0;
    countingWaits = true;
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    countingWaits = false;
    QCOMPARE(serverWaits.load(), 1);

    const std::uint64_t made = presenter->imagesMade();
    std::uint64_t puts = presenter->puts();
    p->play();
    // Counted from its first frame put: its pictures are ready and its window
    // known by then, which the server answers for in its own time.
    QVERIFY(QTest::qWaitFor([&] { return presenter->puts() > puts; }, 10000));
    puts = presenter->puts();
    serverWaits = 0;
    countingWaits = true;
    const bool putEnough = QTest::qWaitFor([&] { return presenter->puts() - puts >= 10; }, 15000);
    countingWaits = false;
    QCOMPARE(presenter->imagesMade() - made, std::uint64_t(0));
    QCOMPARE(serverWaits.load(), 0);
    QVERIFY2(putEnough, qPrintable(QString("%1 puts").arg(presenter->puts() - puts)));
  }

  // When the server reads none of our requests (another client holds it), a
  // playing player neither stops nor makes more pictures: the frames it has
  // no free picture for are not put. Once the server reads again, the screen
  // shows the frame of the player's time.
  void framesWithNoFreePictureAreNotPut() {
    WindowPresenter* presenter = WindowPresenter::instance();
    auto p = shownPlayer({0, 600});
    QVERIFY(QTest::qWaitForWindowExposed(p.get()));
    const std::uint64_t puts = presenter->puts();
    p->play();
    QVERIFY(QTest::qWaitFor([&] { return presenter->puts() - puts >= 3; }, 10000));
    const std::uint64_t made = presenter->imagesMade(), skipped = presenter->putsSkipped();
    {
      ServerGrab grab(std::chrono::seconds(25));
      QTRY_VERIFY_WITH_TIMEOUT(grab.held() || grab.released(), 10000);
      QVERIFY(grab.held());
      const std::uint64_t shown = p->picturesShown();
      // Held until the player has taken frames and left some unput: a GUI
      // thread stuck on the server does neither before the grab gives up.
      const bool wentOn = QTest::qWaitFor(
          [&] {
            return grab.released() ||
                   (p->picturesShown() - shown >= 8 && presenter->putsSkipped() - skipped >= 5);
          },
          20000);
      const bool heldAllTheWhile = !grab.released();
      grab.release();
      QVERIFY2(wentOn && heldAllTheWhile,
               qPrintable(QString("%1 frames taken, %2 puts skipped while the server was held")
                              .arg(p->picturesShown() - shown)
                              .arg(presenter->putsSkipped() - skipped)));
    }
    QCOMPARE(presenter->imagesMade() - made, std::uint64_t(0));
    const QString caughtUp = waitForFrameOfItsTime(*p);
    QVERIFY2(caughtUp.isEmpty(), qPrintable(caughtUp));
  }

  // A stopped player's frame stays on screen when its window is covered and
  // uncovered: the window system then shows what Qt holds of the window,
  // which must be that frame and not one from before the direct puts.
  void stoppedFrameOutlivesBeingCovered() {
    auto p = shownPlayer({0, 300});
    QVERIFY(QTest::qWaitForWindowExposed(p.get()));
    WindowPresenter* presenter = WindowPresenter::instance();
    const std::uint64_t puts = presenter->puts();
    p->play();
    QVERIFY(QTest::qWaitFor([&] { return p->position() >= 0.8 && presenter->puts() - puts >= 5; },
                            15000));
    // The frame due now taken (and put on screen) while playing, so that the
    // stop takes no newer one to paint through Qt.
    p->currentFrameImage();
    p->stop();
    const int frame = static_cast<int>(p->position() * 10);
    QVERIFY(frame >= 5);
    QTRY_COMPARE_WITH_TIMEOUT(frameOnScreen(*p), frame, 10000);

    QWidget cover;
    cover.setGeometry(QRect(p->geometry().topLeft(), QSize(320, 180)));
    cover.setAutoFillBackground(true);
    cover.setPalette(QPalette(Qt::red));
    cover.show();
    QVERIFY(QTest::qWaitForWindowExposed(&cover));
    QTRY_COMPARE_WITH_TIMEOUT(frameOnScreen(*p), -1, 10000);
    cover.hide();
    QTRY_COMPARE_WITH_TIMEOUT(frameOnScreen(*p), frame, 10000);
  }
};

QTEST_MAIN(tst_WindowPresenter)
#include "tst_WindowPresenter.moc"
