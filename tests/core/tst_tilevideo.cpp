// Giving a display its video on its tile: drops, the contextual menu, the
// video open dialog and the check of the file, on the tiles of a real main
// window over four screens (2 x 2, each 1280 x 720).
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <utility>

#include "core/App.h"
#include "core/Module1.h"
#include "core/MovieFiles.h"
#include "core/kxMonitorSelector.h"
#include "platform/Dialogs.h"
#include "platform/UserFolders.h"
#include "platform/media/Movie.h"
#include "support/PaintCounter.h"
#include "support/TestMedia.h"
#include "ui/MainWindow.h"

using platform::FileRef;
using platform::ScriptedDialogs;

namespace {

const QRgb kFill = qRgb(121, 172, 225);

const QString kExplanation = QStringLiteral(
    "Plenova was unable to read any video data from the file. It may be corrupted, or in an "
    "incompatible format. Please double-check your file and try again.\r\rYou may find more "
    "answers in the Help menu.");

kxMonitorSelector* tile(int i) {
  return Module1::TheDisplayArray.value(i);
}

QStringList texts(const QMenu& menu) {
  QStringList list;
  for (const QAction* action : menu.actions())
    list << (action->isSeparator() ? QStringLiteral("-") : action->text());
  return list;
}

QAction* item(const QMenu& menu, const QString& text) {
  for (QAction* action : menu.actions())
    if (action->text() == text) return action;
  return nullptr;
}

}  // namespace

class tst_tilevideo : public QObject {
  Q_OBJECT

  QTemporaryDir scratch_;
  std::shared_ptr<ScriptedDialogs> dialogs_;

  QString file(const QString& name) const { return scratch_.filePath(name); }
  FileRef ref(const QString& name) const { return FileRef::fromAbsolutePath(file(name)); }

  // Drags the files over tile i's canvas and drops them there, as the
  // toolkit delivers a drag from another application. Returns whether the
  // canvas took the drag as it entered; a refused drag is not dropped.
  bool drop(int i, const QList<QUrl>& urls) {
    QWidget* canvas = tile(i)->Canvas1();
    QMimeData data;
    data.setUrls(urls);  // text/uri-list
    const QPoint at = canvas->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas, &dropped);
    dropAccepted_ = dropped.isAccepted();
    // The drop is answered first; the file is checked right after it.
    QCoreApplication::processEvents();
    return true;
  }
  // Waits until every chosen movie's poster is made (or refused) and its
  // outcome applied.
  void outcomes() {
    for (const kxMonitorSelector* t : std::as_const(Module1::TheDisplayArray))
      QTRY_VERIFY_WITH_TIMEOUT(t->PendingChoiceCount() == 0, 60000);
  }
  // The poster the tile should show for the movie, made here on its own.
  static QImage posterOf(const QString& path) {
    const auto movie = media::Movie::open(path);
    return movie ? movie->pictureAt(movie->durationSeconds() / 2) : QImage();
  }
  bool dropAccepted_ = false;
  QList<QUrl> urls(const QStringList& names) const {
    QList<QUrl> list;
    for (const QString& name : names)
      list << (name.contains(QLatin1String("://")) ? QUrl(name) : QUrl::fromLocalFile(file(name)));
    return list;
  }
  QList<FileRef> selected() const {
    QList<FileRef> list;
    for (const kxMonitorSelector* t : std::as_const(Module1::TheDisplayArray))
      list << t->SelectedMovie;
    return list;
  }
  // The same pixel as the window shows it (its backing store), once the
  // window has handled its pending repaints.
  QRgb middleOnScreen(int i) {
    QCoreApplication::processEvents();
    QWidget* canvas = tile(i)->Canvas1();
    const QPoint at = canvas->mapTo(MainWindow::instance(),
                                    QPoint(canvas->width() / 2, canvas->height() * 72 / 100));
    const QImage image = MainWindow::instance()
                             ->screen()
                             ->grabWindow(MainWindow::instance()->winId(), at.x(), at.y(), 1, 1)
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    return image.isNull() ? 0 : image.pixel(0, 0);
  }
  QRgb middleOf(int i) {
    // Inside the bezel and below the gloss, where the overlay lets the
    // background through.
    const QImage image = tile(i)->Canvas1()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return image.pixel(image.width() / 2, image.height() * 72 / 100);
  }

 private slots:
  void initTestCase() {
    QVERIFY(scratch_.isValid());
    MovieFiles::_Initialize();
    QVERIFY(testmedia::generate(
        file("clip.mp4"), {.width = 320, .height = 180, .fps = 30, .seconds = 3, .sound = true}));
    QVERIFY(testmedia::generate(file("short.mov"),
                                {.width = 240, .height = 160, .fps = 25, .seconds = 2}));
    QCOMPARE(QProcess::execute("ffmpeg", {"-loglevel", "error", "-y", "-i", file("clip.mp4"), "-vn",
                                          "-c", "copy", "-f", "mp4", file("tone.mp4")}),
             0);
    // One grey frame with the most pixels a movie may have, and one row more.
    for (const auto& [name, height] : {std::pair{"largest.avi", 8192}, {"too-large.avi", 8193}})
      QCOMPARE(QProcess::execute("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                            QString("color=c=gray:s=8192x8192:r=1:d=1,format=gray,"
                                                    "pad=8192:%1")
                                                .arg(height),
                                            "-frames:v", "1", "-c:v", "ffv1", file(name)}),
               0);
    QFile text(file("broken.avi"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("Not a movie at all.\n");
    text.close();
    QFile::copy(file("broken.avi"), file("notes.txt"));
    QDir(scratch_.path()).mkdir("Documents");
    platform::UserFolders::overrideDocuments(ref("Documents"));

    Module1::ResetToStartValues();
    App::InitializeRealMonitors();
    QCOMPARE(Module1::InitialScreenCount, 4);
    MainWindow::instance()->show();
    QTRY_VERIFY(tile(3)->isVisible());  // the map is laid out
  }
  void cleanupTestCase() { platform::UserFolders::overrideDocuments({}); }

  void init() {
    dropAccepted_ = false;
    dialogs_ = std::make_shared<ScriptedDialogs>();
    platform::Dialogs::install(dialogs_);
    Module1::VideoMode = 0;
    for (kxMonitorSelector* t : std::as_const(Module1::TheDisplayArray)) {
      t->SelectedMovie = {};
      t->PosterImage = {};
      t->Audio = true;
    }
  }
  void cleanup() { platform::Dialogs::install(nullptr); }

  void dropTargetByMode_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("target");
    QTest::newRow("Standard: the tile itself") << 0 << 2;
    QTest::newRow("Mirrored: display 0") << 1 << 0;
    QTest::newRow("Spanned: display 0") << 2 << 0;
  }
  void dropTargetByMode() {
    QFETCH(int, mode);
    QFETCH(int, target);
    Module1::VideoMode = mode;
    tile(2)->SelectedMovie = ref("short.mov");
    QVERIFY(drop(2, urls({"clip.mp4"})));
    outcomes();
    QCOMPARE(tile(target)->SelectedMovie, ref("clip.mp4"));
    QVERIFY(!tile(target)->PosterImage.isNull());
    if (target != 2) QCOMPARE(tile(2)->SelectedMovie, ref("short.mov"));  // keeps its own
    QVERIFY(tile(1)->SelectedMovie.isNone());
    QVERIFY(dialogs_->shown.isEmpty());
  }

  void whatADropCarries_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("chosen");  // empty: nothing
    QTest::newRow("three videos: the first")
        << QStringList{"short.mov", "clip.mp4", "clip.mp4"} << true << "short.mov";
    QTest::newRow("text file") << QStringList{"notes.txt"} << false << "";
    QTest::newRow("remote address") << QStringList{"http://127.0.0.1/clip.mp4"} << false << "";
    QTest::newRow("text then video: the video")
        << QStringList{"notes.txt", "clip.mp4"} << true << "clip.mp4";
  }
  void whatADropCarries() {
    QFETCH(QStringList, names);
    QFETCH(bool, accepted);
    QFETCH(QString, chosen);
    QCOMPARE(drop(1, urls(names)), accepted);
    QCOMPARE(dropAccepted_, accepted);
    outcomes();
    QCOMPARE(tile(1)->SelectedMovie, chosen.isEmpty() ? FileRef() : ref(chosen));
    QVERIFY(dialogs_->shown.isEmpty());
  }

  void aFileWithoutPicturesIsRefused_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("sound only") << "tone.mp4";
    QTest::newRow("not a movie") << "broken.avi";
    QTest::newRow("frames over 64 megapixels") << "too-large.avi";
  }
  void aFileWithoutPicturesIsRefused() {
    QFETCH(QString, name);
    tile(0)->OpenSelectedFolderItem(ref("short.mov"));
    const QImage poster = tile(0)->PosterImage;
    QVERIFY(drop(0, urls({name})));  // of an accepted type, so the drop is taken
    outcomes();
    QCOMPARE(dialogs_->shown.size(), 1);
    const ScriptedDialogs::Shown& shown = dialogs_->shown[0];
    QCOMPARE(shown.kind, ScriptedDialogs::Shown::Kind::MessageDialog);
    QCOMPARE(shown.message.icon, 1);
    QCOMPARE(shown.message.message, QStringLiteral("Unable to read video data."));
    QCOMPARE(shown.message.explanation, kExplanation);
    QCOMPARE(shown.message.actionButton, QStringLiteral("OK"));
    QVERIFY(shown.message.cancelButton.isEmpty());
    QVERIFY(shown.message.alternateButton.isEmpty());
    QCOMPARE(shown.message.sheetOf, MainWindow::instance());
    // The tile keeps its earlier video and poster.
    QCOMPARE(tile(0)->SelectedMovie, ref("short.mov"));
    QCOMPARE(tile(0)->PosterImage, poster);
  }

  // A movie whose frames hold the most pixels a movie may have is taken; its
  // poster is made smaller, and away from the window's thread: the window is
  // back in its event loop before the poster is there.
  void theLargestMovieIsTakenWhileTheWindowGoesOn() {
    QVERIFY(drop(0, urls({"largest.avi"})));
    QVERIFY(tile(0)->SelectedMovie.isNone());
    QVERIFY(tile(0)->PosterImage.isNull());
    QTRY_COMPARE_WITH_TIMEOUT(tile(0)->SelectedMovie, ref("largest.avi"), 60000);
    QCOMPARE(tile(0)->PosterImage.size(), QSize(2880, 2880));
    QVERIFY(dialogs_->shown.isEmpty());
  }

  // A preset naming such a movie: the preset is applied and the window is
  // back in its event loop before the poster is there; the movie is the
  // tile's video at once, and what reads the videos waits for the poster.
  void aPresetsLargestMovieIsTakenWhileTheWindowGoesOn() {
    tile(1)->OpenSelectedFolderItem(ref("short.mov"));
    const QImage former = tile(1)->PosterImage;
    QFile preset(file("largest.pnv"));
    QVERIFY(preset.open(QIODevice::WriteOnly));
    preset.write("0\tFALSE\t0\t0\t0\t0\tFALSE\t60\nNIL\tTRUE\n" + file("largest.avi").toUtf8() +
                 "\tFALSE\nNIL\tTRUE\nNIL\tTRUE\n");
    preset.close();
    Module1::LoadPreset(ref("largest.pnv"));
    QVERIFY(!tile(1)->Audio);
    QCOMPARE(tile(1)->SelectedMovie, ref("largest.avi"));
    QCOMPARE(tile(1)->PosterImage, former);
    QCOMPARE(tile(1)->PendingChoiceCount(), 1);
    Module1::SavePreset(ref("saved.pnv"));
    QCOMPARE(tile(1)->PosterImage.size(), QSize(2880, 2880));
    QFile saved(file("saved.pnv"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll().split('\n').value(2), file("largest.avi").toUtf8() + "\tFALSE");
    outcomes();
    QCOMPARE(tile(1)->PosterImage.size(), QSize(2880, 2880));
    QVERIFY(dialogs_->shown.isEmpty());
  }

  // Choices made one after another on one tile while a slow one's poster is
  // still being made: the last choice stands, whatever poster comes last,
  // and every unreadable file is reported. A preset's video that cannot be
  // read is still the tile's video, beside the poster of the choice before.
  void theLastChoiceStands_data() {
    // drop:NAME, menu:NAME, clear, open:NAME (at once), preset:NAME
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("shown");   // empty: no video
    QTest::addColumn<QString>("poster");  // whose; empty: none
    QTest::addColumn<int>("reports");
    QTest::newRow("slow, then fast")
        << QStringList{"drop:largest.avi", "drop:clip.mp4"} << "clip.mp4"
        << "clip.mp4" << 0;
    QTest::newRow("fast, then slow")
        << QStringList{"drop:clip.mp4", "drop:largest.avi"} << "largest.avi"
        << "largest.avi" << 0;
    QTest::newRow("slow, then unreadable")
        << QStringList{"drop:largest.avi", "drop:broken.avi"} << "largest.avi"
        << "largest.avi" << 1;
    QTest::newRow("unreadable, then slow, then fast from the menu")
        << QStringList{"drop:broken.avi", "drop:largest.avi", "menu:short.mov"} << "short.mov"
        << "short.mov" << 1;
    QTest::newRow("slow, then Clear") << QStringList{"drop:largest.avi", "clear"} << ""
                                      << "" << 0;
    QTest::newRow("slow, then a video opened at once")
        << QStringList{"drop:largest.avi", "open:short.mov"} << "short.mov"
        << "short.mov" << 0;
    QTest::newRow("slow, then a preset's fast")
        << QStringList{"drop:largest.avi", "preset:short.mov"} << "short.mov"
        << "short.mov" << 0;
    QTest::newRow("a preset's slow, then fast")
        << QStringList{"preset:largest.avi", "drop:clip.mp4"} << "clip.mp4"
        << "clip.mp4" << 0;
    QTest::newRow("a preset's slow, then Clear") << QStringList{"preset:largest.avi", "clear"} << ""
                                                 << "" << 0;
    QTest::newRow("a preset's slow, then another preset's fast")
        << QStringList{"preset:largest.avi", "preset:short.mov"} << "short.mov"
        << "short.mov" << 0;
    QTest::newRow("slow, then a preset's unreadable")
        << QStringList{"drop:largest.avi", "preset:broken.avi"} << "broken.avi"
        << "largest.avi" << 1;
    QTest::newRow("a preset's slow, then a preset's unreadable")
        << QStringList{"preset:largest.avi", "preset:broken.avi"} << "broken.avi"
        << "largest.avi" << 1;
    QTest::newRow("a preset's unreadable, then slow")
        << QStringList{"open:short.mov", "preset:broken.avi", "drop:largest.avi"} << "largest.avi"
        << "largest.avi" << 1;
  }
  void theLastChoiceStands() {
    QFETCH(QStringList, steps);
    QFETCH(QString, shown);
    QFETCH(QString, poster);
    QFETCH(int, reports);
    for (const QString& step : std::as_const(steps)) {
      const QString name = step.section(':', 1);
      if (step.startsWith("drop:")) {
        QVERIFY(drop(0, urls({name})));
      } else if (step.startsWith("menu:")) {
        dialogs_->fileAnswers << ref(name);
        item(*tile(0)->ContextualMenu(), "Open Video...")->trigger();
      } else if (step == "clear") {
        tile(0)->ContextualMenu()->actions().at(0)->trigger();
      } else if (step.startsWith("preset:")) {
        tile(0)->OpenPresetMovie(ref(name));
      } else {
        tile(0)->OpenSelectedFolderItem(ref(name));
      }
    }
    outcomes();
    QCOMPARE(tile(0)->SelectedMovie, shown.isEmpty() ? FileRef() : ref(shown));
    QVERIFY(tile(0)->PosterImage == (poster.isEmpty() ? QImage() : posterOf(file(poster))));
    int unreadable = 0;
    for (const ScriptedDialogs::Shown& d : std::as_const(dialogs_->shown))
      if (d.kind == ScriptedDialogs::Shown::Kind::MessageDialog &&
          d.message.message == QStringLiteral("Unable to read video data."))
        ++unreadable;
    QCOMPARE(unreadable, reports);
  }

  // A preset saved (the "LastSettings" of a quit too) right after a drop
  // names the dropped video, though its poster was still being made.
  void aPresetSavedAtOnceNamesTheVideoJustDropped() {
    tile(1)->OpenSelectedFolderItem(ref("short.mov"));
    QVERIFY(drop(1, urls({"largest.avi"})));
    Module1::SavePreset(ref("saved.pnv"));
    QFile saved(file("saved.pnv"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll().split('\n').value(2), file("largest.avi").toUtf8() + "\tTRUE");
    QCOMPARE(tile(1)->SelectedMovie, ref("largest.avi"));
    QCOMPARE(tile(1)->PosterImage.size(), QSize(2880, 2880));
    outcomes();
    QVERIFY(dialogs_->shown.isEmpty());
  }

  void thePosterIsTheFrameAtHalfTheDuration_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("frame");
    QTest::newRow("3 s at 30 fps") << "clip.mp4" << 45;
    QTest::newRow("2 s at 25 fps") << "short.mov" << 25;
  }
  void thePosterIsTheFrameAtHalfTheDuration() {
    QFETCH(QString, name);
    QFETCH(int, frame);
    tile(3)->OpenSelectedFolderItem(ref(name));
    QCOMPARE(testmedia::readFrameNumber(tile(3)->PosterImage), frame);
    QCOMPARE(tile(3)->SelectedMovie, ref(name));
    tile(3)->OpenSelectedFolderItem({});  // none: nothing at all
    QCOMPARE(tile(3)->SelectedMovie, ref(name));
    QVERIFY(dialogs_->shown.isEmpty());
  }

  void theMenuActsOnTheTargetTile_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("target");
    QTest::newRow("Standard: the tile itself") << 0 << 3;
    QTest::newRow("Mirrored: display 0") << 1 << 0;
    QTest::newRow("Spanned: display 0") << 2 << 0;
  }
  void theMenuActsOnTheTargetTile() {
    QFETCH(int, mode);
    QFETCH(int, target);
    Module1::VideoMode = mode;
    const int other = target == 0 ? 3 : 0;
    tile(other)->Audio = false;  // so that the check mark tells the two apart
    tile(target)->OpenSelectedFolderItem(ref("short.mov"));
    tile(other)->OpenSelectedFolderItem(ref("short.mov"));

    std::unique_ptr<QMenu> menu = tile(3)->ContextualMenu();
    QCOMPARE(texts(*menu), QStringList({"Clear", "Open Video...", "Audio"}));
    QVERIFY(item(*menu, "Audio")->isChecked());  // the target's sound, not tile 3's own

    dialogs_->fileAnswers << ref("clip.mp4");
    item(*menu, "Open Video...")->trigger();
    outcomes();
    QCOMPARE(tile(target)->SelectedMovie, ref("clip.mp4"));
    QCOMPARE(tile(other)->SelectedMovie, ref("short.mov"));

    tile(3)->ContextualMenu()->actions().at(0)->trigger();  // Clear
    QVERIFY(tile(target)->SelectedMovie.isNone());
    QVERIFY(tile(target)->PosterImage.isNull());
    QCOMPARE(tile(other)->SelectedMovie, ref("short.mov"));
  }

  void clearKeepsTheSoundAndBringsBackTheFill() {
    QTRY_COMPARE(middleOnScreen(1), kFill);
    tile(1)->OpenSelectedFolderItem(ref("clip.mp4"));
    tile(1)->Audio = false;
    QVERIFY(middleOf(1) != kFill);
    QTRY_VERIFY(middleOnScreen(1) != kFill);  // the window repaints the tile
    tile(1)->ContextualMenu()->actions().at(0)->trigger();
    QVERIFY(tile(1)->SelectedMovie.isNone());
    QVERIFY(!tile(1)->Audio);
    QCOMPARE(middleOf(1), kFill);
    QTRY_COMPARE(middleOnScreen(1), kFill);
    std::unique_ptr<QMenu> menu = tile(1)->ContextualMenu();
    QVERIFY(!item(*menu, "Audio")->isChecked());
  }

  void aNewModeRepaintsEveryTile() {
    tile(0)->OpenSelectedFolderItem(ref("clip.mp4"));
    QTRY_COMPARE(middleOnScreen(2), kFill);
    MainWindow::instance()->RadioButton2()->click();  // Mirrored: display 0's poster
    QTRY_VERIFY(middleOnScreen(2) != kFill);
    MainWindow::instance()->RadioButton1()->click();
    QTRY_COMPARE(middleOnScreen(2), kFill);
  }

  void audioTwiceReturnsToWhereItWas() {
    QCoreApplication::processEvents();
    testenv::PaintCounter paints(tile(2)->Canvas1());
    for (bool expected : {false, true}) {
      std::unique_ptr<QMenu> menu = tile(2)->ContextualMenu();
      QCOMPARE(item(*menu, "Audio")->isChecked(), !expected);
      item(*menu, "Audio")->trigger();
      QCOMPARE(tile(2)->Audio, expected);
    }
    QCoreApplication::processEvents();
    QCOMPARE(paints.count, 0);  // the tile does not show its sound setting
  }

  void theOpenDialog() {
    std::unique_ptr<QMenu> menu = tile(1)->ContextualMenu();
    item(*menu, "Open Video...")->trigger();  // cancelled
    QCOMPARE(dialogs_->shown.size(), 1);
    const ScriptedDialogs::Shown& shown = dialogs_->shown[0];
    QCOMPARE(shown.kind, ScriptedDialogs::Shown::Kind::OpenFile);
    QCOMPARE(shown.file.title, QStringLiteral("Open Video"));
    QCOMPARE(shown.file.prompt, QStringLiteral("Select a video file..."));
    QCOMPARE(shown.file.initialFolder, ref("Documents"));
    QCOMPARE(shown.file.filter, MovieFiles::All());
    // "Files of type" names what it lists, as the desktop does.
    const QString filter = shown.file.nameFilter();
    QVERIFY2(filter.startsWith("Video files (*.3gp *.3gpp *.3g2 ") && filter.endsWith(" *.asx)") &&
                 filter.contains(" *.mp4 ") && filter.contains(" *.mov "),
             qPrintable(filter));
    QCOMPARE(shown.file.sheetOf, MainWindow::instance());
    QCOMPARE(selected(), QList<FileRef>(4));  // cancelling changes nothing
  }

  // A fresh account without Documents: the dialog starts in the home folder.
  void theOpenDialogWithoutDocuments() {
    const QByteArray savedHome = qgetenv("HOME");
    QDir(scratch_.path()).mkdir("home");
    qputenv("HOME", file("home").toUtf8());
    platform::UserFolders::overrideDocuments(ref("home/Documents"));
    std::unique_ptr<QMenu> menu = tile(1)->ContextualMenu();
    item(*menu, "Open Video...")->trigger();
    qputenv("HOME", savedHome);
    platform::UserFolders::overrideDocuments(ref("Documents"));
    QCOMPARE(dialogs_->shown.size(), 1);
    QCOMPARE(dialogs_->shown[0].file.initialFolder, ref("home"));
  }

  // The way a user gets there: a right-click on the canvas shows the menu,
  // and a click on an item runs it.
  void aRightClickShowsTheMenu() {
    tile(2)->OpenSelectedFolderItem(ref("clip.mp4"));
    QWidget* canvas = tile(2)->Canvas1();
    QStringList shown;
    QTimer::singleShot(0, this, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      QVERIFY(menu);
      shown = texts(*menu);
      QTest::mouseClick(menu, Qt::LeftButton, {},
                        menu->actionGeometry(item(*menu, "Clear")).center());
    });
    const QPoint at = canvas->rect().center();
    QContextMenuEvent request(QContextMenuEvent::Mouse, at, canvas->mapToGlobal(at));
    QCoreApplication::sendEvent(canvas, &request);
    QCOMPARE(shown, QStringList({"Clear", "Open Video...", "Audio"}));
    QVERIFY(tile(2)->SelectedMovie.isNone());
    QVERIFY(!QApplication::activePopupWidget());
  }
};

QTEST_MAIN(tst_tilevideo)
#include "tst_tilevideo.moc"
