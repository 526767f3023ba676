// The presentation builder on three displays (1920x1080, 1920x1080, 1280x720
// side by side): containers and their rectangles per video mode, the
// temporary movies and their tracks, the failures that leave a container
// without a movie, and the state the build leaves behind.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <cmath>
#include <limits>

#include "core/Module1.h"
#include "platform/CooperativeThread.h"
#include "platform/Cursor.h"
#include "platform/media/Composition.h"
#include "platform/media/Movie.h"
#include "platform/media/MoviePlayer.h"
#include "platform/media/ReferenceMovieFormat.h"
#include "presentation/PresentationFixture.h"
#include "presentation/kxQTMovieContainer.h"
#include "presentation/winBackground.h"
#include "ui/MainWindow.h"
#if __has_include("link/winWaiting.h")
#include "link/winWaiting.h"
// Defined only when the waiting-window header is present. The parts of the tests that show, hide
// or close a waiting window compile only under this macro.
#define PLENOVA_HAS_WAITING_WINDOW 1
#endif

using presentationtest::Fixture;

namespace {

// Opens the movie at path and lists each track's media type in track order. A file that does not
// open gives the single entry "unreadable", so the comparison fails with a readable value.
QStringList trackTypes(const QString& path) {
  QStringList types;
  const auto movie = media::Movie::open(path);
  if (!movie) {
    return {QStringLiteral("unreadable")};
  }
  // Track numbers here start at 1, as trackFrameRate(1) in temporaryMovieLastsTheLoopLength also
  // treats 1 as the first track.
  for (int k = 1; k <= movie->trackCount(); ++k) {
    types.append(movie->trackMediaType(k));
  }
  return types;
}

// Tracks expected in a temporary movie built with Audio on: track 1 is the 1 fps filler, track 2
// the source's video, then the source's sound.
const QStringList kVideoAndSound{"vide", "vide", "soun"};
// The same movie without the sound track. It is expected when Audio is off, or when the sound
// comes from a display that mirrored mode ignores.
const QStringList kVideoOnly{"vide", "vide"};

}  // namespace

// init starts the program afresh before each test and cleanup tears the presentation down, so the
// temporary folder, the chosen videos and the Module1 globals always begin from startProgram's
// state. The source movies are generated once, in initTestCase.
class tst_PresentationBuilder : public QObject {
  Q_OBJECT

 private:
  // Created in initTestCase and reset in cleanupTestCase, so its scratch folder and generated
  // movies last for the whole run.
  std::unique_ptr<Fixture> fixture_;
  QString withSound_;  // 320x180, 10 fps, 4 s, video and sound
  QString videoOnly_;  // 160x120, 5 fps, 4 s
  // Set up in initTestCase as 4096 bytes of 'x' under a movie extension: a path that exists but
  // does not open as a movie.
  QString notAMovie_;

  // Absolute path of a name inside Module1::TemporaryFolder, where the builder writes one
  // tmp_<display index> movie per display that gets a video.
  QString temporary(const QString& name) const {
    return Module1::TemporaryFolder.child(name).absolutePath();
  }
  // Null when no presentation is open, as after ClosePresentation.
  static winBackground* presentation() { return Module1::ThePresentation.data(); }
  // One container per display in standard and mirrored mode, and a single one in spanned mode. The
  // index must stay below QuickTimeVideos.
  static kxQTMovieContainer* container(int i) { return presentation()->QuickTimeVideoArray[i]; }
  // True once the builder has given that container's player a temporary movie. Every failure case
  // below expects false.
  static bool hasMovie(int i) { return container(i)->kxMoviePlayer()->hasMovie(); }

 private slots:
  // Every expected rectangle assumes exactly three screens; with any other count the comparison
  // fails and the whole case stops here.
  void initTestCase() {
    fixture_ = std::make_unique<Fixture>();
    QCOMPARE(QGuiApplication::screens().size(), 3);
    withSound_ =
        fixture_->movie(QStringLiteral("av.mp4"),
                        {.width = 320, .height = 180, .fps = 10.0, .seconds = 4.0, .sound = true});
    videoOnly_ = fixture_->movie(QStringLiteral("v.mp4"),
                                 {.width = 160, .height = 120, .fps = 5.0, .seconds = 4.0});
    notAMovie_ = fixture_->scratchPath(QStringLiteral("garbage.mov"));
    QFile garbage(notAMovie_);
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    // Not closed explicitly: the QFile destructor closes it at the end of this slot, before any
    // test reads it.
    garbage.write(QByteArray(4096, 'x'));
  }
  void init() { fixture_->startProgram(); }
  void cleanup() { fixture_->tearDownPresentation(); }
  void cleanupTestCase() { fixture_.reset(); }

  // Standard mode gives one container per screen, at that screen's rectangle. A tmp file is made
  // only for displays with a chosen video, and sound is kept only where Audio is on.
  void standardMode() {
    // A stale movie of an earlier presentation goes first.
    QFile stale(temporary(QStringLiteral("tmp_7")));
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();
    Module1::VideoMode = 0;
    fixture_->chooseVideo(0, withSound_, true);
    fixture_->chooseVideo(2, withSound_, false);

    // The argument is the loop length in seconds; each temporary movie lasts that long, as
    // temporaryMovieLastsTheLoopLength checks.
    Module1::StartPlayers(3.0);

    QVERIFY(presentation());
    QCOMPARE(presentation()->QuickTimeVideos, 3);
    QCOMPARE(presentation()->QuickTimeVideoArray.size(), 3);
    QCOMPARE(container(0)->geometry(), QRect(0, 0, 1920, 1080));
    QCOMPARE(container(1)->geometry(), QRect(1920, 0, 1920, 1080));
    QCOMPARE(container(2)->geometry(), QRect(3840, 0, 1280, 720));
    // The stale tmp_7 is gone and no tmp_1 exists: the build empties the folder first and then
    // writes only for displays 0 and 2.
    QCOMPARE(fixture_->temporaryFiles(), (QStringList{"tmp_0", "tmp_2"}));
    QCOMPARE(trackTypes(temporary("tmp_0")), kVideoAndSound);
    // Display 2 chose Audio off, so its copy has no sound track even though the source has one.
    QCOMPARE(trackTypes(temporary("tmp_2")), kVideoOnly);

    QVERIFY(hasMovie(0));
    QVERIFY(!hasMovie(1));
    QVERIFY(hasMovie(2));
    QCOMPARE(container(0)->kxMoviePlayer()->movie()->path(), temporary("tmp_0"));
    QVERIFY(container(0)->kxMoviePlayer()->isVisible());
    QVERIFY(!container(1)->kxMoviePlayer()->isVisible());  // that display shows black
    // 320x180 fills a 1920x1080 display; 16 px taller than the picture.
    QCOMPARE(container(0)->kxMoviePlayer()->geometry(), QRect(0, 0, 1920, 1096));
  }

  void mirroredMode_data() {
    QTest::addColumn<bool>("display0Audio");
    QTest::newRow("display 0 with sound") << true;
    QTest::newRow("display 0 without sound") << false;
  }
  // In mirrored mode every display plays display 0's video, so all three copies are 320x180
  // whatever displays 1 and 2 chose. Display 0's Audio alone decides sound; tmp_1 and tmp_2 never
  // carry it, even with Audio on.
  void mirroredMode() {
    QFETCH(bool, display0Audio);
    Module1::VideoMode = 1;
    fixture_->chooseVideo(0, withSound_, display0Audio);
    fixture_->chooseVideo(1, videoOnly_, true);  // plays no part
    fixture_->chooseVideo(2, withSound_, true);  // plays no part

    Module1::StartPlayers(3.0);

    QCOMPARE(presentation()->QuickTimeVideos, 3);
    QCOMPARE(container(1)->geometry(), QRect(1920, 0, 1920, 1080));
    QCOMPARE(container(2)->geometry(), QRect(3840, 0, 1280, 720));
    QCOMPARE(fixture_->temporaryFiles(), (QStringList{"tmp_0", "tmp_1", "tmp_2"}));
    QCOMPARE(trackTypes(temporary("tmp_0")), display0Audio ? kVideoAndSound : kVideoOnly);
    QCOMPARE(trackTypes(temporary("tmp_1")), kVideoOnly);
    QCOMPARE(trackTypes(temporary("tmp_2")), kVideoOnly);
    for (int i = 0; i < 3; ++i) {
      const auto movie = container(i)->kxMoviePlayer()->movie();
      QVERIFY(movie);
      QCOMPARE(movie->baseWidth(), 320);  // display 0's video on every display
      QCOMPARE(movie->baseHeight(), 180);
    }
  }

  // In mirrored mode display 0 is the only source. With no video there, nothing is written and
  // every player stays hidden, yet the presentation still has three containers.
  void mirroredWithoutDisplay0Video() {
    Module1::VideoMode = 1;
    fixture_->chooseVideo(1, withSound_, true);
    fixture_->chooseVideo(2, videoOnly_, true);
    Module1::StartPlayers(3.0);
    QCOMPARE(presentation()->QuickTimeVideos, 3);
    QVERIFY(fixture_->temporaryFiles().isEmpty());
    for (int i = 0; i < 3; ++i) {
      QVERIFY(!hasMovie(i));
      QVERIFY(container(i)->kxMoviePlayer()->isHidden());
    }
  }

  // The window is the 5120x1080 bounding box. With offsets on it reaches left and up by OffsetLeft
  // and OffsetTop: x = -10, y = -20, width 10+5120+30 = 5160, height 20+1080+40 = 1140.
  void spannedMode_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("offsetsEnabled");
    QTest::addColumn<bool>("display0Audio");
    QTest::addColumn<QRect>("window");
    QTest::newRow("spanned") << 2 << false << true << QRect(0, 0, 5120, 1080);
    QTest::newRow("spanned without sound") << 2 << false << false << QRect(0, 0, 5120, 1080);
    QTest::newRow("spanned with offsets") << 2 << true << true << QRect(-10, -20, 5160, 1140);
    // Mode 5 is not a named mode, yet it builds like spanned; with offsets off its window matches
    // the plain spanned row.
    QTest::newRow("mode 5 builds as spanned") << 5 << false << true << QRect(0, 0, 5120, 1080);
  }
  // A single container fills the window from (0,0) in window coordinates. Only display 0's video
  // is used, so display 1's choice writes no file.
  void spannedMode() {
    QFETCH(int, mode);
    QFETCH(bool, offsetsEnabled);
    QFETCH(bool, display0Audio);
    QFETCH(QRect, window);
    Module1::VideoMode = mode;
    Module1::OffsetLeft = 10;
    Module1::OffsetTop = 20;
    Module1::OffsetRight = 30;
    Module1::OffsetBottom = 40;
    // The checkbox must be set before the build, and it is switched back off straight after so
    // later tests see offsets disabled.
    MainWindow::instance()->OffsetCheckbox()->setChecked(offsetsEnabled);
    fixture_->chooseVideo(0, withSound_, display0Audio);
    fixture_->chooseVideo(1, videoOnly_, true);

    Module1::StartPlayers(3.0);
    MainWindow::instance()->OffsetCheckbox()->setChecked(false);

    QCOMPARE(presentation()->QuickTimeVideos, 1);
    QCOMPARE(presentation()->geometry(), window);
    QCOMPARE(container(0)->geometry(), QRect(QPoint(0, 0), window.size()));
    QCOMPARE(fixture_->temporaryFiles(), QStringList{"tmp_0"});
    QCOMPARE(trackTypes(temporary("tmp_0")), display0Audio ? kVideoAndSound : kVideoOnly);
    QCOMPARE(container(0)->kxMoviePlayer()->movie()->baseWidth(), 320);
  }

  // Tracks that are neither video nor sound are not carried into the temporary movie. The test
  // needs ffmpeg on the search path and skips without it.
  void otherTrackTypesAreSkipped() {
    // video, text, video: made with the ffmpeg tool from two generated movies
    // and a subtitle file.
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
      QSKIP("the ffmpeg tool is not installed");
    }
    const QString subtitles = fixture_->scratchPath(QStringLiteral("words.srt"));
    QFile srt(subtitles);
    QVERIFY(srt.open(QIODevice::WriteOnly));
    srt.write("1\n00:00:00,000 --> 00:00:02,000\nwords\n");
    srt.close();
    const QString mixed = fixture_->scratchPath(QStringLiteral("video-text-video.mov"));
    QProcess tool;
    // The maps take input 0's video, input 1's subtitles and input 2's video, in that order. Video
    // is copied unchanged and subtitles become mov_text, giving tracks vide, text, vide;
    // withSound_'s audio is not mapped.
    tool.start(ffmpeg, {"-y",  "-loglevel", "error", "-i",   videoOnly_, "-i",  subtitles,
                        "-i",  withSound_,  "-map",  "0:v",  "-map",     "1:s", "-map",
                        "2:v", "-c:v",      "copy",  "-c:s", "mov_text", mixed});
    // The 30 s wait bounds a tool that hangs.
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitCode(), 0);
    QCOMPARE(trackTypes(mixed), (QStringList{"vide", "text", "vide"}));

    fixture_->chooseVideo(0, mixed, true);
    Module1::StartPlayers(3.0);
    // The filler comes first, then both source videos; the text track is not copied.
    QCOMPARE(trackTypes(temporary("tmp_0")), (QStringList{"vide", "vide", "vide"}));
  }

  // The loop may be shorter or longer than the 4 s source. 0.001 s is the shortest length the
  // builder accepts; anything below it appears in unusableLoopLengthComposesNothing_data.
  void temporaryMovieLastsTheLoopLength_data() {
    QTest::addColumn<double>("loopSeconds");
    QTest::newRow("shorter than the 4 s source") << 2.5;
    QTest::newRow("longer than the 4 s source") << 6.0;
    QTest::newRow("one millisecond, the shortest loop") << 0.001;
  }
  void temporaryMovieLastsTheLoopLength() {
    QFETCH(double, loopSeconds);
    fixture_->chooseVideo(0, withSound_, true);
    Module1::StartPlayers(loopSeconds);
    const auto movie = media::Movie::open(temporary("tmp_0"));
    QVERIFY(movie);
    // A 0.05 s tolerance; on failure the actual duration is printed.
    QVERIFY2(std::abs(movie->durationSeconds() - loopSeconds) < 0.05,
             qPrintable(QString::number(movie->durationSeconds())));
    // The filler and the video track take the source's base size; the filler
    // runs at 1 fps, the video keeps its own rate.
    QCOMPARE(movie->baseWidth(), 320);
    QCOMPARE(movie->baseHeight(), 180);
    // Track 1 is the filler and track 2 the source's 10 fps video.
    QCOMPARE(movie->trackFrameRate(1), 1.0);
    QCOMPARE(movie->trackFrameRate(2), 10.0);
  }

  // Every value that is not a finite length of at least one millisecond, including the smallest
  // subnormal.
  void unusableLoopLengthComposesNothing_data() {
    QTest::addColumn<double>("loopSeconds");
    QTest::newRow("zero") << 0.0;
    QTest::newRow("negative") << -1.0;
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity();
    // Below a millisecond, down to the smallest subnormal.
    QTest::newRow("0.9 ms") << 0.0009;
    QTest::newRow("10 us") << 1e-5;
    QTest::newRow("100 ns") << 1e-7;
    QTest::newRow("1e-300") << 1e-300;
    QTest::newRow("smallest subnormal") << 4.9e-324;
  }
  // A rejected loop length still opens and shows the presentation with all three containers, but
  // it writes no temporary file and gives no player a movie.
  void unusableLoopLengthComposesNothing() {
    QFETCH(double, loopSeconds);
    for (int i = 0; i < 3; ++i) {
      fixture_->chooseVideo(i, withSound_, true);
    }
    Module1::StartPlayers(loopSeconds);
    QVERIFY(presentation());
    QVERIFY(presentation()->isVisible());
    QCOMPARE(presentation()->QuickTimeVideos, 3);
    QVERIFY(fixture_->temporaryFiles().isEmpty());
    for (int i = 0; i < 3; ++i) {
      QVERIFY(!hasMovie(i));
    }
  }

  // Each source is handled alone. A file that does not open (display 0) or a path never written
  // (display 2) leaves only that container without a movie, and display 1 still gets tmp_1.
  void unreadableSourceGivesThatContainerNoMovie() {
    fixture_->chooseVideo(0, notAMovie_, true);
    fixture_->chooseVideo(1, withSound_, true);
    fixture_->chooseVideo(2, fixture_->scratchPath(QStringLiteral("gone.mp4")), true);
    Module1::StartPlayers(3.0);
    QCOMPARE(presentation()->QuickTimeVideos, 3);
    QVERIFY(!hasMovie(0));
    QVERIFY(hasMovie(1));
    QVERIFY(!hasMovie(2));
    QCOMPARE(fixture_->temporaryFiles(), QStringList{"tmp_1"});
    QVERIFY(presentation()->isVisible());
  }

  // The source opens, but the temporary movie made of it would be past what
  // loading a movie may cost (its tracks and the source's, counted together),
  // so it is not written: that container gets no movie and no file.
  void sourceTooWideToComposeGivesThatContainerNoMovie() {
    // The source gets kTracks / 2 + 50 tracks. The next checks show it still opens on its own,
    // while the movie built from it, counted together with the source, passes the load limit.
    std::vector<media::ReferenceTrack> tracks;
    for (int i = 0; i < media::LoadBounds::kTracks / 2 + 50; ++i) {
      tracks.push_back({"vide", 160, 120, 5.0, {{videoOnly_, 1, 0.0, 4.0}}});
    }
    const QString wide = fixture_->scratchPath(QStringLiteral("wide.mov"));
    QVERIFY(media::ReferenceMovieFormat::write(wide, tracks));
    QVERIFY(media::Movie::open(wide));
    fixture_->chooseVideo(0, wide, true);
    fixture_->chooseVideo(1, videoOnly_, true);
    Module1::StartPlayers(3.0);
    QCOMPARE(presentation()->QuickTimeVideos, 3);
    QVERIFY(!hasMovie(0));
    QVERIFY(hasMovie(1));
    QCOMPARE(fixture_->temporaryFiles(), QStringList{"tmp_1"});
    QVERIFY(presentation()->isVisible());
  }

  // The temporary folder's parent does not exist, so no tmp file can be written and no container
  // gets a movie. The presentation still opens and its start timer runs.
  void temporaryMovieNotCreatableGivesNoMovie() {
    Module1::TemporaryFolder = platform::FileRef::fromAbsolutePath(
        fixture_->scratchPath(QStringLiteral("no such folder/Plenova Client Temp")));
    fixture_->chooseVideo(0, withSound_, true);
    fixture_->chooseVideo(1, videoOnly_, true);
    Module1::StartPlayers(3.0);
    QCOMPARE(presentation()->QuickTimeVideos, 3);
    QVERIFY(!hasMovie(0));
    QVERIFY(!hasMovie(1));
    QVERIFY(presentation()->isVisible());
    QVERIFY(presentation()->StartPlayers()->isActive());
  }

  void stateAfterBuild_data() {
    QTest::addColumn<bool>("cursorVisibleOnEntry");
    QTest::newRow("cursor shown on entry") << true;
    QTest::newRow("cursor already hidden on entry") << false;
  }
  // Whatever they held before, the build resets ResyncCount to 0, sets DeSynced to 9 and clears
  // CursorVisible. The start timer must fire before any player plays.
  void stateAfterBuild() {
    QFETCH(bool, cursorVisibleOnEntry);
    Module1::CursorVisible = cursorVisibleOnEntry;
    Module1::ResyncCount = 1;
    Module1::DeSynced = 3;
    fixture_->chooseVideo(0, withSound_, true);
    fixture_->chooseVideo(2, videoOnly_, true);
#ifdef PLENOVA_HAS_WAITING_WINDOW
    // A QPointer, so the test can tell a hidden waiting window from a deleted one.
    QPointer<winWaiting> waiting = new winWaiting();
    Module1::TheWaitingWindow = waiting.data();
    waiting->show();
#endif

    Module1::StartPlayers(3.0);

    QCOMPARE(Module1::ResyncCount, 0);
    QCOMPARE(Module1::DeSynced, 9);
    QCOMPARE(Module1::CursorVisible, false);
    // A cursor the program had not shown is not hidden a second time.
    QCOMPARE(platform::Cursor::isHidden(), cursorVisibleOnEntry);
    QVERIFY(presentation()->isVisible());
#ifdef PLENOVA_HAS_WAITING_WINDOW
    QVERIFY(waiting);  // hidden, not closed
    QVERIFY(!waiting->isVisible());
    QCOMPARE(Module1::TheWaitingWindow.data(), waiting.data());
#endif
    // The start timer is single-shot and still pending when StartPlayers returns, so players start
    // only once it fires.
    QVERIFY(presentation()->StartPlayers()->isSingleShot());
    QVERIFY(presentation()->StartPlayers()->isActive());
    QVERIFY(!container(0)->kxMoviePlayer()->isPlaying());
    // QTRY waits for the start timer (250 ms, per tst_winBackground's layout test) to start
    // playback.
    QTRY_VERIFY(container(0)->kxMoviePlayer()->isPlaying());
    QVERIFY(container(2)->kxMoviePlayer()->isPlaying());
#ifdef PLENOVA_HAS_WAITING_WINDOW
    // Also closes the waiting window registered above, so it does not stay open into the next
    // test.
    Module1::ClosePresentation();
#endif
  }

  // The builder yields to cooperative threads while it works, and a close made there ends it
  // early. The presentation is gone, the cursor is shown again, DeSynced is never updated and
  // display 1's file is not written.
  void presentationClosedDuringBuild() {
    fixture_->chooseVideo(0, withSound_, true);
    fixture_->chooseVideo(1, withSound_, true);
    fixture_->chooseVideo(2, withSound_, true);
    Module1::DeSynced = 3;
    // Runs at the builder's first yield point, as a stop message or Escape
    // handled there would.
    platform::CooperativeThread closer;
    int closes = 0;
    // The body returns the step function; returning false from it ends the thread after this
    // single step, which the count of 1 confirms.
    closer.setBody([&closes] {
      return [&closes] {
        ++closes;
        Module1::ClosePresentation();
        return false;
      };
    });
    // Started before StartPlayers so that its step is already waiting when the builder first
    // yields.
    closer.run();

    Module1::StartPlayers(3.0);

    QCOMPARE(closes, 1);
    QVERIFY(Module1::ThePresentation.isNull());
    QVERIFY(Module1::CursorVisible);
    QVERIFY(!platform::Cursor::isHidden());
    QCOMPARE(Module1::DeSynced, 3);  // the build ended before its last steps
    QVERIFY(!fixture_->temporaryFiles().contains(QStringLiteral("tmp_1")));
    // Lets the closed window be deleted before cleanup runs.
    presentationtest::processDeferredDeletes();
  }
};

QTEST_MAIN(tst_PresentationBuilder)
#include "tst_PresentationBuilder.moc"
