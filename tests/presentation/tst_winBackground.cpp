// The presentation window: its bounds, the local synchronisation pass, the
// start timer, the keys and Module1::ClosePresentation.
#include <QCheckBox>
#include <QTemporaryDir>
#include <QTest>

#include "core/Module1.h"
#include "platform/CooperativeThread.h"
#include "platform/Cursor.h"
#include "platform/media/Movie.h"
#include "platform/media/MoviePlayer.h"
#include "presentation/PresentationFixture.h"
#include "presentation/kxQTMovieContainer.h"
#include "presentation/winBackground.h"
#include "ui/MainWindow.h"
#if __has_include("link/winWaiting.h")
#include "link/winWaiting.h"
// Defined only when the waiting-window header is present; the waiting-window rows and checks
// compile only under it.
#define PLENOVA_HAS_WAITING_WINDOW 1
#endif

using presentationtest::Fixture;

// initTestCase generates a 20 s, 5 fps movie shared by every player. init restarts the program
// before each test, and cleanup tears down whatever presentation is left.
class tst_winBackground : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<Fixture> fixture_;
  // Released before the fixture in cleanupTestCase; the fixture's scratch folder holds the movie's
  // file.
  std::shared_ptr<const media::Movie> movie_;

  // A presentation of n containers sharing one 20 s movie, none playing, the
  // 500 ms timer stopped so that only the test drives the passes.
  winBackground* presentationOf(int n) {
    auto* w = new winBackground();
    // Made the current presentation, so ClosePresentation and the key handlers act on it.
    Module1::ThePresentation = w;
    w->SyncLocalVids()->stop();
    for (int i = 0; i < n; ++i) {
      auto* c = new kxQTMovieContainer(w);
      w->QuickTimeVideoArray.append(c);
      // The count is kept in step with the array by hand; runWholePass bounds its steps by it.
      w->QuickTimeVideos += 1;
      c->kxMoviePlayer()->setMovie(movie_);
      c->placeAt(0, 0, 320, 180);
    }
    return w;
  }
  static double position(winBackground* w, int i) {
    return w->QuickTimeVideoArray[i]->kxMoviePlayer()->position();
  }
  static void setPositions(winBackground* w, const QList<double>& seconds) {
    for (int i = 0; i < seconds.size(); ++i) {
      w->QuickTimeVideoArray[i]->kxMoviePlayer()->setPosition(seconds[i]);
    }
  }
  // Runs one step of the sync thread: one container looked at.
  static void step() { platform::CooperativeThread::runPendingSteps(); }
  // Starts a pass and steps until the thread ends, allowing QuickTimeVideos + 1 steps: one per
  // container plus one to finish. With 3 containers that is at most 4 steps, and the pass must
  // have ended by then.
  static void runWholePass(winBackground* w) {
    w->SyncLocalVids_Action();
    for (int i = 0; i <= w->QuickTimeVideos && w->SyncThread()->isRunning(); ++i) {
      step();
    }
    QVERIFY(!w->SyncThread()->isRunning());
  }

 private slots:
  void initTestCase() {
    fixture_ = std::make_unique<Fixture>();
    fixture_->startProgram();
    movie_ = media::Movie::open(fixture_->movie(
        QStringLiteral("sync.mp4"), {.width = 160, .height = 90, .fps = 5.0, .seconds = 20.0}));
    QVERIFY(movie_);
  }
  void init() { fixture_->startProgram(); }
  void cleanup() { fixture_->tearDownPresentation(); }
  void cleanupTestCase() {
    movie_.reset();
    fixture_.reset();
  }

  // A fresh window has a 500 ms repeating sync timer already running, an idle 250 ms start timer
  // and no containers.
  void layout() {
    winBackground w;
    QCOMPARE(w.windowTitle(), QStringLiteral("Plenova Presentation"));
    QVERIFY(w.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(w.minimumSize(), QSize(64, 64));
    QCOMPARE(w.maximumSize(), QSize(32000, 32000));
    QCOMPARE(w.palette().color(QPalette::Window), QColor(Qt::black));
    QVERIFY(w.SyncLocalVids()->isActive());
    QCOMPARE(w.SyncLocalVids()->interval(), 500);
    QVERIFY(!w.SyncLocalVids()->isSingleShot());
    QVERIFY(!w.StartPlayers()->isActive());
    QCOMPARE(w.StartPlayers()->interval(), 250);
    QCOMPARE(w.QuickTimeVideos, 0);
  }

  // With a 3840x1080 box at 0,0 and offsets 10/20/30/40, spanned mode with offsets on gives x =
  // -10, y = -20, width 10+3840+30 = 3880, height 20+1080+40 = 1140.
  void bounds_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("offsetsEnabled");
    QTest::addColumn<QRect>("expected");
    const QRect box(0, 0, 3840, 1080);
    QTest::newRow("spanned, offsets on") << 2 << true << QRect(-10, -20, 3880, 1140);
    QTest::newRow("spanned, offsets off") << 2 << false << box;
    QTest::newRow("standard, offsets on") << 0 << true << box;
    QTest::newRow("mirrored, offsets on") << 1 << true << box;
    // Only mode 2 takes the offsets; other values build as Spanned but
    // open on the bounding box.
    QTest::newRow("mode 5, offsets on") << 5 << true << box;
  }
  void bounds() {
    QFETCH(int, mode);
    QFETCH(bool, offsetsEnabled);
    QFETCH(QRect, expected);
    Module1::BackgroundLeft = 0;
    Module1::BackgroundTop = 0;
    Module1::BackgroundWidth = 3840;
    Module1::BackgroundHeight = 1080;
    Module1::OffsetLeft = 10;
    Module1::OffsetTop = 20;
    Module1::OffsetRight = 30;
    Module1::OffsetBottom = 40;
    Module1::VideoMode = mode;
    MainWindow::instance()->OffsetCheckbox()->setChecked(offsetsEnabled);
    winBackground w;
    QCOMPARE(w.geometry(), expected);
    // Switched back off so that the checkbox does not carry over into later tests.
    MainWindow::instance()->OffsetCheckbox()->setChecked(false);
  }

  // Player 0 is the reference. A player 0.04 s off either way is left alone, while one 0.06 s off
  // is moved onto it. Each pass moves only the first player found out of step.
  void syncPass_data() {
    QTest::addColumn<QList<double>>("before");
    QTest::addColumn<QList<double>>("after");
    QTest::newRow("0.04 s behind: in step")
        << QList<double>{10.04, 10.00} << QList<double>{10.04, 10.00};
    QTest::newRow("0.04 s ahead: in step")
        << QList<double>{10.00, 10.04} << QList<double>{10.00, 10.04};
    QTest::newRow("0.06 s behind: moved")
        << QList<double>{10.00, 9.94} << QList<double>{10.00, 10.00};
    QTest::newRow("0.06 s ahead: moved")
        << QList<double>{10.00, 10.06} << QList<double>{10.00, 10.00};
    QTest::newRow("two out of step: only the first moved")
        << QList<double>{10.00, 9.00, 11.00} << QList<double>{10.00, 10.00, 11.00};
    // Player 1 at 0.03 s off counts as in step, so the player moved is player 2, from 12 to 10.
    QTest::newRow("first in step, second moved")
        << QList<double>{10.00, 10.03, 12.00} << QList<double>{10.00, 10.03, 10.00};
  }
  void syncPass() {
    QFETCH(QList<double>, before);
    QFETCH(QList<double>, after);
    winBackground* w = presentationOf(static_cast<int>(before.size()));
    setPositions(w, before);
    runWholePass(w);
    for (int i = 0; i < after.size(); ++i) {
      // A tolerance of 1e-6; on failure it prints the player and its position.
      QVERIFY2(qAbs(position(w, i) - after[i]) < 1e-6,
               qPrintable(QStringLiteral("player %1 at %2").arg(i).arg(position(w, i))));
    }
  }

  // Two players out of step need two passes: player 1 goes from 9 to 10 in the first, player 2 in
  // the second.
  void nextPassMovesNextPlayer() {
    winBackground* w = presentationOf(3);
    setPositions(w, {10.0, 9.0, 9.0});
    runWholePass(w);
    QCOMPARE(position(w, 1), 10.0);
    QCOMPARE(position(w, 2), 9.0);
    runWholePass(w);
    QCOMPARE(position(w, 2), 10.0);
  }

  // The pass gives way after each container. A new tick restarts it at container 0 instead of
  // resuming, so container 2 is reached only by the third step after the restart.
  void passGivesWayAfterEveryContainerAndIsAbandonedByNextTick() {
    winBackground* w = presentationOf(3);
    setPositions(w, {10.0, 10.0, 9.0});
    w->SyncLocalVids_Action();
    step();  // container 0
    step();  // container 1
    QCOMPARE(position(w, 2), 9.0);
    w->SyncLocalVids_Action();  // the tick: the pass starts again at container 0
    step();                     // container 0
    step();                     // container 1
    QCOMPARE(position(w, 2), 9.0);
    step();  // container 2
    QCOMPARE(position(w, 2), 10.0);
  }

  // With no containers, the first step already ends the pass.
  void passWithoutContainersEndsAtOnce() {
    winBackground* w = presentationOf(0);
    w->SyncLocalVids_Action();
    step();
    QVERIFY(!w->SyncThread()->isRunning());
  }

  // Starting the timer is enough: within 2 s its repeating 500 ms ticks bring player 1 from 5 to
  // 10.
  void timerRunsThePasses() {
    winBackground* w = presentationOf(2);
    setPositions(w, {10.0, 5.0});
    w->SyncLocalVids()->start();
    QTRY_COMPARE_WITH_TIMEOUT(position(w, 1), 10.0, 2000);
  }

  // close stops both the running pass and the sync timer.
  void closingStopsSyncThread() {
    winBackground* w = presentationOf(2);
    w->SyncLocalVids_Action();
    QVERIFY(w->SyncThread()->isRunning());
    w->close();
    QVERIFY(!w->SyncThread()->isRunning());
    QVERIFY(!w->SyncLocalVids()->isActive());
  }

  // The start timer plays each player in array order. It is made single-shot here, as the builder
  // leaves it.
  void startTimerPlaysEveryPlayerInOrder() {
    winBackground* w = presentationOf(3);
    QList<int> order;
    for (int i = 0; i < 3; ++i) {
      connect(w->QuickTimeVideoArray[i]->kxMoviePlayer(), &media::MoviePlayer::played, this,
              [&order, i] { order.append(i); });
    }
    w->StartPlayers()->setSingleShot(true);
    w->StartPlayers()->start();
    QTRY_COMPARE(order, (QList<int>{0, 1, 2}));
    for (int i = 0; i < 3; ++i) {
      QVERIFY(w->QuickTimeVideoArray[i]->kxMoviePlayer()->isPlaying());
    }
  }

  // Qt reports the Command key on macOS as ControlModifier. R alone changes nothing; with the
  // modifier, DeSynced becomes 10 and ResyncCount 0, and the presentation stays open.
  void commandR_setsCountersForImmediateCorrection() {
    winBackground* w = presentationOf(1);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    Module1::DeSynced = 3;
    Module1::ResyncCount = 1;
    QTest::keyClick(w, Qt::Key_R);  // without Command: nothing
    QCOMPARE(Module1::DeSynced, 3);
    QCOMPARE(Module1::ResyncCount, 1);
    QTest::keyClick(w, Qt::Key_R, Qt::ControlModifier);
    QCOMPARE(Module1::DeSynced, 10);
    QCOMPARE(Module1::ResyncCount, 0);
    QVERIFY(Module1::ThePresentation);  // still running
  }

  // Escape closes the presentation and shows the cursor and the main window, but leaves the event
  // unaccepted so it passes on. The window is deleted on the next deferred-delete pass.
  void escapeClosesAndIsNotHandled() {
    QPointer<winBackground> w = presentationOf(1);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    platform::Cursor::hide();
    Module1::CursorVisible = false;
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(QChar(27)));
    QApplication::sendEvent(w, &escape);
    QVERIFY(!escape.isAccepted());
    QVERIFY(Module1::ThePresentation.isNull());
    QVERIFY(Module1::CursorVisible);
    QVERIFY(!platform::Cursor::isHidden());
    QVERIFY(MainWindow::instance()->isVisible());
    presentationtest::processDeferredDeletes();
    QVERIFY(w.isNull());
  }

  void closePresentationFromEachState_data() {
    QTest::addColumn<bool>("presentation");
    QTest::addColumn<bool>("waiting");
    QTest::addColumn<bool>("cursorHidden");
    QTest::newRow("presentation, cursor hidden") << true << false << true;
    QTest::newRow("nothing open, cursor shown") << false << false << false;
    QTest::newRow("nothing open, cursor hidden") << false << false << true;
#ifdef PLENOVA_HAS_WAITING_WINDOW
    QTest::newRow("presentation and waiting window") << true << true << true;
    QTest::newRow("waiting window only") << false << true << false;
#endif
  }
  // ClosePresentation must reach one end state whatever was open: no presentation or waiting
  // window, the cursor shown and flagged visible, and the main window shown. This holds even when
  // nothing was open or hidden.
  void closePresentationFromEachState() {
    QFETCH(bool, presentation);
    QFETCH(bool, waiting);
    QFETCH(bool, cursorHidden);
    QPointer<winBackground> w;
    if (presentation) {
      w = presentationOf(1);
      w->show();
    }
#ifdef PLENOVA_HAS_WAITING_WINDOW
    QPointer<winWaiting> waitingWindow;
    if (waiting) {
      waitingWindow = new winWaiting();
      Module1::TheWaitingWindow = waitingWindow.data();
      waitingWindow->show();
    }
#else
    Q_UNUSED(waiting);
#endif
    if (cursorHidden) {
      platform::Cursor::hide();
      Module1::CursorVisible = false;
    }

    Module1::ClosePresentation();

    QVERIFY(Module1::ThePresentation.isNull());
    QVERIFY(Module1::TheWaitingWindow.isNull());
    QVERIFY(Module1::CursorVisible);
    QVERIFY(!platform::Cursor::isHidden());
    QVERIFY(MainWindow::instance()->isVisible());
    if (presentation) {
      QVERIFY(!w->isVisible());
      QVERIFY(!w->SyncThread()->isRunning());
    }
#ifdef PLENOVA_HAS_WAITING_WINDOW
    if (waiting) {
      // The waiting window may already be deleted, so either null or hidden passes.
      QVERIFY(!waitingWindow || !waitingWindow->isVisible());
    }
#endif
    presentationtest::processDeferredDeletes();
    // In rows without a presentation this passes trivially, because w was never set.
    QVERIFY(w.isNull());
  }

  // Last: it runs the application's event loop and quits it. The main
  // window, hidden behind the presentation, closes too and so keeps the
  // arrangement.
  void commandQ_quits() {
    // SupportFiles points at a fresh folder so the settings written on quit land here. VideoMode 1
    // is what the first field of LastSettings must then hold.
    QTemporaryDir support;
    Module1::SupportFiles = platform::FileRef::fromAbsolutePath(support.path());
    Module1::VideoMode = 1;
    QVERIFY(!MainWindow::instance()->isVisible());
    winBackground* w = presentationOf(1);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // Queued so the key arrives inside the event loop; Ctrl+Q ends the loop that exec starts
    // below.
    QTimer::singleShot(0, w, [w] { QTest::keyClick(w, Qt::Key_Q, Qt::ControlModifier); });
    QTimer giveUp;
    giveUp.setSingleShot(true);
    // If quitting never happens, the loop ends with code 1 after 5 s, so the test fails instead of
    // hanging.
    connect(&giveUp, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    giveUp.start(5000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QFile lastSettings(support.filePath(QStringLiteral("LastSettings")));
    QVERIFY(lastSettings.open(QIODevice::ReadOnly));
    QVERIFY(lastSettings.readLine().startsWith("1\t"));
    // Cleared so that nothing writes into the folder, which is removed when this slot ends.
    Module1::SupportFiles = {};
  }
};

QTEST_MAIN(tst_winBackground)
#include "tst_winBackground.moc"
