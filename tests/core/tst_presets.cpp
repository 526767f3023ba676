// Preset files: what a save writes, what a load applies (and what stays
// applied when a field fails), files that are no preset, failed saves that
// keep the former file, the two dialogs, and "LastSettings" at start-up and
// on close. Three displays; every location is a scratch folder of the test.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "core/App.h"
#include "core/Module1.h"
#include "core/PresetFiles.h"
#include "core/kxMonitorSelector.h"
#include "link/kxEasyUDPSocket.h"
#include "platform/Dialogs.h"
#include "platform/Shell.h"
#include "platform/UserFolders.h"
#include "platform/media/Movie.h"
#include "support/TestMedia.h"
#include "ui/MainWindow.h"

using platform::FileRef;
using Kind = platform::ScriptedDialogs::Shown::Kind;

namespace {

// The exact text the tests expect when a preset cannot be read. messages() is compared against it
// character for character, so it must match the program's wording.
const QString kOpenFailure = QStringLiteral("Error opening the preset file.");
// The exact text expected when a preset or LastSettings save fails. It is compared whole, so both
// of its sentences must match.
const QString kSaveFailure = QStringLiteral(
    "Could not save the file. It may be in use, or you may not have permissions to write to "
    "this location.");
// The exact text expected when a chosen video's pictures cannot be made, as with notvideo.mp4. It
// appears only after posters() has waited.
const QString kVideoFailure = QStringLiteral("Unable to read video data.");

// A failed open or a short write is recorded as a test failure. QVERIFY2 and QCOMPARE return only
// from this helper, so the calling test goes on and reports the failure at its end.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
  QCOMPARE(f.write(bytes), bytes.size());
}

// Returns a fixed marker rather than an empty array when the file cannot be opened, so a missing
// file never compares equal to expected empty content.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// A folder in which nothing can be created, even by root: the immutable flag
// where the file system has it, else plain permissions.
class LockedFolder {
 public:
  // Opens the folder itself read-only to get a descriptor for the flag ioctls. It reads the
  // current flags and adds only the immutable bit, so other flags are kept. If any step fails (no
  // descriptor, no flag support, or no right to set it), it falls back to mode 0555. Root can
  // write through that mode, which is why callers check refusesNewFiles().
  explicit LockedFolder(const QString& path) : path_(path) {
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      immutable_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (!immutable_) ::chmod(QFile::encodeName(path).constData(), 0555);
  }
  // Undoes the immutable bit only when this object set it. The chmod back to 0755 always runs, so
  // the scratch folder can be emptied and removed afterwards. The descriptor is closed last
  // because the ioctls need it.
  ~LockedFolder() {
    int flags = 0;
    if (immutable_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    ::chmod(QFile::encodeName(path_).constData(), 0755);
    if (fd_ >= 0) ::close(fd_);
  }
  // Tests with an actual create, and removes the probe file if the create works. Callers QVERIFY
  // the result, so a lock that did not take effect fails the test instead of letting the save
  // succeed unnoticed.
  bool refusesNewFiles() const {
    QFile probe(path_ + "/probe");
    if (!probe.open(QIODevice::WriteOnly)) return true;
    probe.remove();
    return false;
  }

 private:
  QString path_;
  // -1 means the folder could not be opened; the destructor then skips both ioctls and the close.
  int fd_ = -1;
  // True only when FS_IOC_SETFLAGS succeeded. It decides whether the destructor clears the flag.
  bool immutable_ = false;
};

}  // namespace

// init() gives each test a fresh scratch folder, user folders redirected into it, and a new
// scripted dialog recorder. Every test then calls startUp() before touching the window or the
// tiles. cleanup() deletes the window and the network object, resets Module1 and App::M, and
// uninstalls the dialogs, so tests do not share state.
class tst_presets : public QObject {
  Q_OBJECT

  QTemporaryDir media_;  // the videos, made once
  // Replaced by init() for every test; assigning a new one deletes the previous folder and
  // everything left in it.
  std::unique_ptr<QTemporaryDir> scratch_;
  // Shared with platform::Dialogs: it records each dialog in shown and answers from the
  // fileAnswers and buttonAnswers queues. An empty file queue acts as a cancel.
  std::shared_ptr<platform::ScriptedDialogs> dialogs_;
  QMap<QString, QImage> posters_;  // by video name, the poster each gives

  QString video(const QString& name) const { return media_.filePath(name); }
  QString scratch(const QString& name) const { return scratch_->filePath(name); }
  // The LastSettings file inside the application data folder that init() redirects into the
  // scratch folder.
  QString lastSettings() const { return scratch("data/Plenova Client/LastSettings"); }
  kxMonitorSelector* tile(int i) const { return Module1::TheDisplayArray.value(i); }
  MainWindow* window() const { return MainWindow::instance(); }

  // One text per recorded dialog, in the order shown. Message dialogs give their message; every
  // other kind gives its text field.
  QStringList messages() const {
    QStringList texts;
    for (const auto& shown : dialogs_->shown)
      texts << (shown.kind == Kind::MessageDialog ? shown.message.message : shown.text);
    return texts;
  }
  // The same without the file dialogs.
  QStringList messagesBesideFileDialogs() const {
    // Walks backwards so removeAt() does not shift the indexes still to be visited. This relies on
    // texts holding one entry per shown dialog in the same order.
    QStringList texts = messages();
    for (qsizetype i = dialogs_->shown.size() - 1; i >= 0; --i)
      if (dialogs_->shown[i].kind == Kind::SaveFile || dialogs_->shown[i].kind == Kind::OpenFile)
        texts.removeAt(i);
    return texts;
  }
  // The name of a tile's video ("" for none) and of the video its poster is.
  QString videoOf(int i) const {
    // The empty string for no video matches the "" entries of the loading table.
    return tile(i)->SelectedMovie.isNone() ? QString() : tile(i)->SelectedMovie.name();
  }
  QString posterOf(int i) const {
    // Looks for the reference picture that equals the tile's poster and returns that video's name.
    // A poster matching neither reference gives "?", so a wrong picture fails the comparison
    // instead of looking like no poster.
    for (auto it = posters_.begin(); it != posters_.end(); ++it)
      if (it.value() == tile(i)->PosterImage) return it.key();
    return tile(i)->PosterImage.isNull() ? QString() : QStringLiteral("?");
  }
  // Waits, as the operator would, for the pictures of the videos chosen so
  // far: a preset's posters are made away from the window's thread, and a
  // video that cannot be read is reported when its turn comes.
  void posters() {
    // Waits up to 60 seconds per tile for its pending choices to reach zero; only after that are
    // posters and late messages final.
    for (int i = 0; i < Module1::TheDisplayArray.size(); ++i)
      QTRY_VERIFY_WITH_TIMEOUT(tile(i)->PendingChoiceCount() == 0, 60000);
  }
  // Maps the three radio buttons to 0, 1 and 2, the values compared with Module1::VideoMode; -1 if
  // none is checked.
  int checkedMode() const {
    if (window()->RadioButton1()->isChecked()) return 0;
    if (window()->RadioButton2()->isChecked()) return 1;
    return window()->RadioButton3()->isChecked() ? 2 : -1;
  }

  void startUp() {
    // Every test assumes start-up finished and exactly three displays, so tile(0) to tile(2)
    // exist.
    QCOMPARE(App::Event_Open(), App::OpenOutcome::Running);
    QCOMPARE(Module1::InitialScreenCount, 3);
  }

  // A known arrangement that differs from every default, so that a field a
  // load leaves alone shows as unchanged.
  void arrange() {
    // RadioButton2 is mode 1. With offsets 5 6 7 8, 30 seconds, a.mp4 on display 0 and display 1's
    // sound off, none of these equals the defaults saved by a fresh program.
    window()->RadioButton2()->setChecked(true);
    window()->OffsetCheckbox()->setChecked(true);
    Module1::OffsetTop = 5;
    Module1::OffsetRight = 6;
    Module1::OffsetBottom = 7;
    Module1::OffsetLeft = 8;
    Module1::CustomDuration = 30.0;
    tile(0)->OpenSelectedFolderItem(FileRef::fromAbsolutePath(video("a.mp4")));
    tile(1)->Audio = false;
    // Opening a folder item takes effect at once; only its poster may still be pending.
    QCOMPARE(videoOf(0), QStringLiteral("a.mp4"));
    // Clears the record, so later checks see only the dialogs of the step under test.
    dialogs_->shown.clear();
  }

 private slots:
  void initTestCase() {
    QCoreApplication::setApplicationVersion(PLENOVA_SHORT_VERSION);
    PresetFiles::_Initialize();  // as the program does before its start-up
    // The two videos have different sizes, so their reference posters differ and posterOf() can
    // tell them apart.
    QVERIFY(testmedia::generate(video("a.mp4"), {.seconds = 2}));
    QVERIFY(testmedia::generate(video("b.mp4"), {.width = 160, .height = 120, .seconds = 2}));
    // A file named like a video whose content is text.
    writeFile(video("notvideo.mp4"), "just text\n");
    for (const QString name : {"a.mp4", "b.mp4"}) {
      // The reference posters are the pictures at half of each video's duration. posterOf()
      // expects the program's posters to equal these exactly.
      const auto movie = media::Movie::open(video(name));
      QVERIFY(movie);
      posters_.insert(name, movie->pictureAt(movie->durationSeconds() / 2));
      QVERIFY(!posters_[name].isNull());
    }
  }

  void init() {
    scratch_ = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch_->isValid());
    for (const char* folder : {"data", "private", "Resources", "Documents", "presets"})
      QVERIFY(QDir().mkpath(scratch(folder)));
    // The private temporary folder gets owner-only access (0700).
    QFile::setPermissions(scratch("private"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(scratch("Resources/KXBF.DLL"), "filler");
    // Every user folder points into the scratch folder, so no test reads or writes the real
    // account's files. The computer name command is replaced by one that prints "wall".
    platform::UserFolders::overrideApplicationData(FileRef::fromAbsolutePath(scratch("data")));
    platform::UserFolders::overridePrivateTemporary(FileRef::fromAbsolutePath(scratch("private")));
    platform::UserFolders::overrideResourcesFolder(FileRef::fromAbsolutePath(scratch("Resources")));
    platform::UserFolders::overrideDocuments(FileRef::fromAbsolutePath(scratch("Documents")));
    platform::Shell::overrideComputerNameCommand("printf wall");
    // A new recorder each test, so shown and both answer queues start empty.
    dialogs_ = std::make_shared<platform::ScriptedDialogs>();
    platform::Dialogs::install(dialogs_);
    Module1::ResetToStartValues();
  }

  void cleanup() {
    // Deletes the window only if one was made; badLastSettings and other tests may end with it
    // closed but still existing.
    if (MainWindow::exists()) delete MainWindow::instance();
    delete Module1::kxNetwork.data();
    Module1::ResetToStartValues();
    // Without this reset the next test's startUp() would not build the application anew.
    App::M.reset();
    platform::Dialogs::install(nullptr);
    platform::Shell::overrideComputerNameCommand({});
  }

  // The expected bytes show the format. The header has eight tab-separated fields: mode, offsets
  // flag, top, right, bottom, left, a seventh field, and the duration written with a decimal
  // point. Then one line per display follows: the video path or NIL, then the sound flag, each
  // line ending in \n.
  void aFreshProgramSavesTheDefaultArrangement() {
    startUp();
    Module1::SavePreset(FileRef::fromAbsolutePath(scratch("presets/fresh.pnv")));
    QVERIFY(messages().isEmpty());
    QCOMPARE(readFile(scratch("presets/fresh.pnv")),
             QByteArray("0\tFALSE\t0\t0\t0\t0\tFALSE\t60.0\n"
                        "NIL\tTRUE\n"
                        "NIL\tTRUE\n"
                        "NIL\tTRUE\n"));
  }

  void aSavedPresetLoadsBackToTheSameArrangement() {
    startUp();
    window()->RadioButton3()->setChecked(true);
    window()->OffsetCheckbox()->setChecked(true);
    Module1::OffsetTop = 1;
    Module1::OffsetRight = 22;
    Module1::OffsetBottom = 333;
    Module1::OffsetLeft = 2147483647;
    Module1::CustomDuration = 0.1 + 12.2;  // not exactly 12.3: every digit must survive
    // A path with blanks and letters beyond ASCII.
    const QString odd = scratch("presets/Vidéo à l'écran 2.mp4");
    // The copy has b.mp4's content, so display 2's poster must equal b.mp4's reference picture.
    QVERIFY(QFile::copy(video("b.mp4"), odd));
    tile(0)->OpenSelectedFolderItem(FileRef::fromAbsolutePath(video("a.mp4")));
    tile(2)->OpenSelectedFolderItem(FileRef::fromAbsolutePath(odd));
    tile(1)->Audio = false;
    const FileRef preset = FileRef::fromAbsolutePath(scratch("presets/wall.pnv"));
    Module1::SavePreset(preset);
    QVERIFY(messages().isEmpty());

    // Everything back to a plain state, then the preset.
    window()->RadioButton1()->setChecked(true);
    window()->OffsetCheckbox()->setChecked(false);
    Module1::OffsetTop = Module1::OffsetRight = Module1::OffsetBottom = Module1::OffsetLeft = 0;
    Module1::CustomDuration = 60.0;
    // The tiles are cleared directly rather than through the window, so anything they hold
    // afterwards can only come from the preset.
    for (int i = 0; i < 3; ++i) {
      tile(i)->SelectedMovie = {};
      tile(i)->PosterImage = {};
      tile(i)->Audio = true;
    }
    // LoadPreset returns before the posters are made, so posters() must wait before the pictures
    // or messages are checked.
    Module1::LoadPreset(preset);
    posters();
    QVERIFY(messages().isEmpty());
    QCOMPARE(Module1::VideoMode, 2);
    QCOMPARE(checkedMode(), 2);
    // GroupBox2 is enabled only in mode 2; the loading test checks the same rule for every row.
    QVERIFY(window()->GroupBox2()->isEnabled());  // the Spanned button's own handler ran
    QVERIFY(window()->OffsetCheckbox()->isChecked());
    QCOMPARE(Module1::OffsetTop, 1);
    QCOMPARE(Module1::OffsetRight, 22);
    QCOMPARE(Module1::OffsetBottom, 333);
    QCOMPARE(Module1::OffsetLeft, 2147483647);
    QCOMPARE(Module1::CustomDuration, 0.1 + 12.2);
    QCOMPARE(tile(0)->SelectedMovie.absolutePath(), video("a.mp4"));
    QCOMPARE(tile(2)->SelectedMovie.absolutePath(), odd);
    // Display 1 never had a video, so it was saved as NIL and stays empty.
    QVERIFY(tile(1)->SelectedMovie.isNone());
    QCOMPARE(posterOf(0), QStringLiteral("a.mp4"));
    QCOMPARE(posterOf(2), QStringLiteral("b.mp4"));
    QCOMPARE(QList<bool>({tile(0)->Audio, tile(1)->Audio, tile(2)->Audio}),
             QList<bool>({true, false, true}));
  }

  // Each row starts from arrange(): Mirrored, offsets on, 5 6 7 8, 30 s,
  // display 0 with a.mp4, display 1's sound off. %A, %B and %N stand for
  // the paths of a.mp4, b.mp4 and notvideo.mp4.
  void loading_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("offsetsOn");
    QTest::addColumn<QList<int>>("offsets");  // top right bottom left
    QTest::addColumn<double>("duration");
    // Six strings: for each display, its video's name and then the name of the video its poster
    // equals.
    QTest::addColumn<QStringList>("videos");  // per display: video, then poster
    QTest::addColumn<QList<bool>>("audio");
    // Texts of every dialog shown, in order, after the posters are done.
    QTest::addColumn<QStringList>("shown");

    const QList<int> before{5, 6, 7, 8};
    // What arrange() leaves: a.mp4 with its own poster on display 0 and nothing on the others.
    const QStringList keptVideos{"a.mp4", "a.mp4", "", "", "", ""};
    const QList<bool> keptAudio{true, false, true};
    const QStringList failed{kOpenFailure};
    // Three display lines that leave every video alone and turn every display's sound on.
    const QByteArray three = "NIL\tTRUE\nNIL\tTRUE\nNIL\tTRUE\n";

    // An empty file is refused before any field is applied: everything stays as arrange() left it.
    QTest::newRow("empty file") << QByteArray() << 1 << true << before << 30.0 << keptVideos
                                << keptAudio << failed;
    // Each display's line is applied: b.mp4 with sound off, no video with sound on, a.mp4 with
    // sound off.
    QTest::newRow("whole preset") << QByteArray(
                                         "2\tFALSE\t1\t2\t3\t4\tFALSE\t90\n"
                                         "%B\tFALSE\nNIL\tTRUE\n%A\tFALSE\n")
                                  << 2 << false << QList<int>{1, 2, 3, 4} << 90.0
                                  << QStringList{"b.mp4", "b.mp4", "", "", "a.mp4", "a.mp4"}
                                  << QList<bool>{false, true, false} << QStringList();
    // CR LF endings are accepted. The file has only two display lines, so display 2 keeps its
    // state.
    QTest::newRow("CR LF line ends")
        << QByteArray("0\tTRUE\t1\t2\t3\t4\tFALSE\t90\r\nNIL\tFALSE\r\n%B\tTRUE\r\n") << 0 << true
        << QList<int>{1, 2, 3, 4} << 90.0 << QStringList{"a.mp4", "a.mp4", "b.mp4", "b.mp4", "", ""}
        << QList<bool>{false, true, true} << QStringList();
    // Lone CR endings and a missing final line end are read like \n endings.
    QTest::newRow("CR line ends, none at the end")
        << QByteArray("0\tTRUE\t1\t2\t3\t4\tFALSE\t90\rNIL\tFALSE\r%B\tTRUE") << 0 << true
        << QList<int>{1, 2, 3, 4} << 90.0 << QStringList{"a.mp4", "a.mp4", "b.mp4", "b.mp4", "", ""}
        << QList<bool>{false, true, true} << QStringList();
    // The whole header is applied, then the load fails because display 0 has no line. The header's
    // changes stay.
    QTest::newRow("header only") << QByteArray("2\tTRUE\t1\t2\t3\t4\tFALSE\t90\n") << 2 << true
                                 << QList<int>{1, 2, 3, 4} << 90.0 << keptVideos << keptAudio
                                 << failed;
    // Only as many display lines as there are displays are read. The malformed lines after them
    // cause no message, and NIL leaves display 0's video.
    QTest::newRow("more lines than displays, the extra ones malformed")
        << QByteArray("0\tFALSE\t0\t0\t0\t0\tFALSE\t60\n") + three + "junk\n\tnope\n"
        << 0 << false << QList<int>{0, 0, 0, 0} << 60.0 << keptVideos
        << QList<bool>{true, true, true} << QStringList();
    // At least one display line is present, so there is no failure. Displays without a line keep
    // their video and sound, which is why display 2 keeps its sound on.
    QTest::newRow("fewer lines than displays")
        << QByteArray("1\tTRUE\t5\t6\t7\t8\tFALSE\t30\nNIL\tFALSE\n") << 1 << true << before << 30.0
        << keptVideos << QList<bool>{false, false, true} << QStringList();
    // Fields are applied in order until one fails. Here the duration 0.5 is refused, while 7.5 in
    // a later row is taken. Mode, flag and offsets change, but the duration stays 30 and no
    // display line is read.
    QTest::newRow("duration one half")
        << QByteArray("2\tFALSE\t1\t2\t3\t4\tFALSE\t0.5\n") + three << 2 << false
        << QList<int>{1, 2, 3, 4} << 30.0 << keptVideos << keptAudio << failed;
    // A missing eighth field fails like a refused one: the first seven apply and the duration
    // stays.
    QTest::newRow("seven fields") << QByteArray("0\tFALSE\t1\t2\t3\t4\tFALSE\n") + three << 0
                                  << false << QList<int>{1, 2, 3, 4} << 30.0 << keptVideos
                                  << keptAudio << failed;
    // Top and right become 1 and 2. The negative bottom value stops the load, so bottom and left
    // keep arrange()'s 7 and 8.
    QTest::newRow("negative bottom offset")
        << QByteArray("0\tFALSE\t1\t2\t-3\t4\tFALSE\t60\n") + three << 0 << false
        << QList<int>{1, 2, 7, 8} << 30.0 << keptVideos << keptAudio << failed;
    // The top offset fails at once, so all four offsets keep their values; mode 0 and FALSE are
    // already applied.
    QTest::newRow("negative fraction offset")
        << QByteArray("0\tFALSE\t-0.5\t2\t3\t4\tFALSE\t60\n") + three << 0 << false << before
        << 30.0 << keptVideos << keptAudio << failed;
    // 2147483648 is one more than the largest 32-bit int, so right fails after top becomes 1.
    QTest::newRow("offset beyond 32 bits")
        << QByteArray("0\tFALSE\t1\t2147483648\t3\t4\tFALSE\t60\n") + three << 0 << false
        << QList<int>{1, 6, 7, 8} << 30.0 << keptVideos << keptAudio << failed;
    // 1e999 overflows to infinity as a double and is refused, so left keeps 8.
    QTest::newRow("infinite offset")
        << QByteArray("0\tFALSE\t1\t2\t3\t1e999\tFALSE\t60\n") + three << 0 << false
        << QList<int>{1, 2, 3, 8} << 30.0 << keptVideos << keptAudio << failed;
    // An infinite duration is refused like 0.5.
    QTest::newRow("infinite duration")
        << QByteArray("0\tFALSE\t1\t2\t3\t4\tFALSE\t1e999\n") + three << 0 << false
        << QList<int>{1, 2, 3, 4} << 30.0 << keptVideos << keptAudio << failed;
    // Each number is read from its longest valid prefix: 12abc gives 12, the empty field gives 0,
    // 3.99 is cut to 3, 1e3x gives 1000, and 7.5s gives 7.5. The seventh field takes any text. No
    // message follows.
    QTest::newRow("number prefixes, empty field, cut fractions, any field 7")
        << QByteArray("0\tFALSE\t12abc\t\t3.99\t1e3x\tanything\t7.5s\n") + three << 0 << false
        << QList<int>{12, 0, 3, 1000} << 7.5 << keptVideos << QList<bool>{true, true, true}
        << QStringList();
    // A leading blank ends the prefix before any digit, so " 5" gives 0 for top. "+6" gives 6,
    // ".5e1" gives 5 and "-" gives 0. " 90" also reads as 0, which is refused as a duration, so 30
    // stays.
    QTest::newRow("a blank before a number reads as 0")
        << QByteArray("0\tFALSE\t 5\t+6\t.5e1\t-\tFALSE\t 90\n") + three << 0 << false
        << QList<int>{0, 6, 5, 0} << 30.0 << keptVideos << keptAudio << failed;
    // The mode must be exactly 0, 1 or 2. This row and the next two fail at the first field, so
    // arrange()'s mode 1 and all else stay.
    QTest::newRow("blank before the mode")
        << QByteArray(" 1\tFALSE\t0\t0\t0\t0\tFALSE\t60\n") << 1 << true << before << 30.0
        << keptVideos << keptAudio << failed;
    QTest::newRow("leading zero in the mode")
        << QByteArray("01\tFALSE\t0\t0\t0\t0\tFALSE\t60\n") << 1 << true << before << 30.0
        << keptVideos << keptAudio << failed;
    QTest::newRow("mode 3") << QByteArray("3\tFALSE\t0\t0\t0\t0\tFALSE\t60\n") << 1 << true
                            << before << 30.0 << keptVideos << keptAudio << failed;
    // Flags must be upper-case TRUE or FALSE. Mode 2 is applied first and kept.
    QTest::newRow("lower-case flag") << QByteArray("2\ttrue\t0\t0\t0\t0\tFALSE\t60\n") + three << 2
                                     << true << before << 30.0 << keptVideos << keptAudio << failed;
    // NIL leaves a display's video as it is and still applies its sound flag.
    QTest::newRow("NIL FALSE keeps the video")
        << QByteArray("0\tTRUE\t5\t6\t7\t8\tFALSE\t30\nNIL\tFALSE\nNIL\tTRUE\nNIL\tFALSE\n") << 0
        << true << before << 30.0 << keptVideos << QList<bool>{false, true, false} << QStringList();
    // Only upper-case NIL is special. "nil" is taken as a path; it names no file, so display 0
    // keeps a.mp4 without a message.
    QTest::newRow("lower-case nil is a path that names nothing")
        << QByteArray("0\tTRUE\t5\t6\t7\t8\tFALSE\t30\nnil\tFALSE\n") << 0 << true << before << 30.0
        << keptVideos << QList<bool>{false, false, true} << QStringList();
    // A missing file and a relative path are both ignored without a message. The displays keep
    // their videos, and their sound flags are still applied.
    QTest::newRow("a video that is gone, a relative path")
        << QByteArray("0\tTRUE\t5\t6\t7\t8\tFALSE\t30\n/nowhere/x.mp4\tFALSE\nb.mp4\tFALSE\n") << 0
        << true << before << 30.0 << keptVideos << QList<bool>{false, false, true} << QStringList();
    // A file that exists but is no video becomes the display's video. Its poster stays a.mp4's,
    // and kVideoFailure is reported once the pictures are attempted.
    QTest::newRow("a file that is no video is kept with the earlier poster")
        << QByteArray("0\tTRUE\t5\t6\t7\t8\tFALSE\t30\n%N\tFALSE\n%B\tTRUE\n") << 0 << true
        << before << 30.0 << QStringList{"notvideo.mp4", "a.mp4", "b.mp4", "b.mp4", "", ""}
        << QList<bool>{false, true, true} << QStringList{kVideoFailure};
    // The path is applied before the sound field is read, so b.mp4 stays when "yes" fails.
    QTest::newRow("the video stays when its sound field fails")
        << QByteArray("0\tTRUE\t5\t6\t7\t8\tFALSE\t30\n%B\tyes\nNIL\tTRUE\n") << 0 << true << before
        << 30.0 << QStringList{"b.mp4", "b.mp4", "", "", "", ""} << keptAudio << failed;
    // Fields are split at every tab, so "c.mp4" is read as the sound field and fails, after b.mp4
    // was set.
    QTest::newRow("a tab in a path cuts it")
        << QByteArray("0\tTRUE\t5\t6\t7\t8\tFALSE\t30\n%B\tc.mp4\tTRUE\n") << 0 << true << before
        << 30.0 << QStringList{"b.mp4", "b.mp4", "", "", "", ""} << keptAudio << failed;
    // The digits make a header of about 70 000 bytes. The whole line is refused and no field of it
    // is applied, so mode 1 stays.
    QTest::newRow("a header line over 64 KiB")
        << QByteArray("0\tFALSE\t0\t0\t0\t0\tFALSE\t60") + QByteArray(70000, '0') + "\n" + three
        << 1 << true << before << 30.0 << keptVideos << keptAudio << failed;
  }
  void loading() {
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(bool, offsetsOn);
    QFETCH(QList<int>, offsets);
    QFETCH(double, duration);
    QFETCH(QStringList, videos);
    QFETCH(QList<bool>, audio);
    QFETCH(QStringList, shown);
    startUp();
    arrange();
    // Puts the absolute paths of the generated files into the row, as UTF-8 like the file's other
    // bytes.
    content.replace("%A", video("a.mp4").toUtf8())
        .replace("%B", video("b.mp4").toUtf8())
        .replace("%N", video("notvideo.mp4").toUtf8());
    writeFile(scratch("presets/case.pnv"), content);

    // Everything except the pictures is checked at once, before any waiting.
    Module1::LoadPreset(FileRef::fromAbsolutePath(scratch("presets/case.pnv")));
    // All but the pictures is there at once.
    QCOMPARE(Module1::VideoMode, mode);
    QCOMPARE(checkedMode(), mode);
    QCOMPARE(window()->GroupBox2()->isEnabled(), mode == 2);
    QCOMPARE(window()->OffsetCheckbox()->isChecked(), offsetsOn);
    QCOMPARE(QList<int>({Module1::OffsetTop, Module1::OffsetRight, Module1::OffsetBottom,
                         Module1::OffsetLeft}),
             offsets);
    QCOMPARE(Module1::CustomDuration, duration);
    QCOMPARE(QList<bool>({tile(0)->Audio, tile(1)->Audio, tile(2)->Audio}), audio);
    // Messages are compared only after the wait, because a video that cannot be read is reported
    // when its turn comes.
    posters();
    QCOMPARE(messages(), shown);
    QStringList actualVideos;
    // Builds the same six-entry video-then-poster list as the table's videos column.
    for (int i = 0; i < 3; ++i) actualVideos << videoOf(i) << posterOf(i);
    QCOMPARE(actualVideos, videos);
  }

  // Files that are no preset: a message or nothing, never a change, and
  // never more than one bounded line read.
  void filesThatAreNoPreset_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("message");
    // A missing file changes nothing and shows no message; every other kind gives kOpenFailure.
    QTest::newRow("missing") << "missing" << false;
    QTest::newRow("a folder") << "folder" << true;
    QTest::newRow("a movie") << "movie" << true;
    QTest::newRow("binary") << "binary" << true;
    QTest::newRow("2 GB of nothing") << "sparse" << true;
    QTest::newRow("a pipe") << "pipe" << true;
    QTest::newRow("no read permission") << "unreadable" << true;
  }
  void filesThatAreNoPreset() {
    QFETCH(QString, kind);
    QFETCH(bool, message);
    startUp();
    arrange();
    const QString path = scratch("presets/given");
    if (kind == "folder") QVERIFY(QDir().mkdir(path));
    if (kind == "movie") QVERIFY(QFile::copy(video("a.mp4"), path));
    if (kind == "binary") {
      QByteArray bytes;
      // 200 000 bytes with no line end after a valid start. A reader that looks for the end of the
      // first line would scan far past any bounded line.
      for (int i = 0; i < 200000; ++i) bytes += char((i * 7919) % 251 + 1);
      bytes.replace('\n', 'x').replace('\r', 'y');
      writeFile(path, "1\tTRUE\t" + bytes);  // a valid start, then no line end
    }
    if (kind == "sparse") {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      // Resizing to 2 GiB makes a sparse file that takes no disk space. Reading it whole would
      // raise peak memory far beyond the bound checked below.
      QVERIFY(f.resize(qint64(2) << 30));
    }
    // A FIFO that no process writes to. The check below is reached only if the load gives up on it
    // and returns.
    if (kind == "pipe") QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    if (kind == "unreadable") {
      writeFile(path, QByteArray(100, 'z'));
      // Only write permission is left, so the open for reading is refused for an ordinary user.
      QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    }

    // ru_maxrss is the peak resident size in kilobytes on Linux. Comparing it before and after the
    // load bounds the peak's growth to 20 MiB.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const long rssBeforeKb = usage.ru_maxrss;
    Module1::LoadPreset(FileRef::fromAbsolutePath(path));
    ::getrusage(RUSAGE_SELF, &usage);
    QVERIFY2(usage.ru_maxrss - rssBeforeKb < 20 * 1024, "more than a bounded amount was read");
    QCOMPARE(messages(), message ? QStringList{kOpenFailure} : QStringList());
    // These are arrange()'s values; none of them may change.
    QCOMPARE(Module1::VideoMode, 1);
    QVERIFY(window()->OffsetCheckbox()->isChecked());
    QCOMPARE(Module1::CustomDuration, 30.0);
    QCOMPARE(videoOf(0), QStringLiteral("a.mp4"));
  }

  void aSaveThatCannotCompleteKeepsTheFormerFile_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("read-only folder") << "locked";
    QTest::newRow("the disk fills while writing") << "full";
    QTest::newRow("a line break in a video path") << "line break";
  }
  void aSaveThatCannotCompleteKeepsTheFormerFile() {
    QFETCH(QString, how);
    startUp();
    const QString target = scratch("presets/kept.pnv");
    // The file that every failed save must leave byte for byte.
    const QByteArray former = "2\tTRUE\t1\t2\t3\t4\tFALSE\t90\nNIL\tFALSE\n";
    writeFile(target, former);
    arrange();
    const FileRef file = FileRef::fromAbsolutePath(target);

    if (how == "locked") {
      // The lock lasts only for this block. The destructor unlocks the folder before readFile()
      // and the directory listing below, and before the scratch folder is removed.
      LockedFolder locked(scratch("presets"));
      QVERIFY(locked.refusesNewFiles());
      Module1::SavePreset(file);
    } else if (how == "full") {
      // Writes beyond 16 bytes fail, as on a full disk.
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit old{};
      ::getrlimit(RLIMIT_FSIZE, &old);
      rlimit tight = old;
      // Sixteen bytes is less than the 26-byte header "1\tTRUE\t5\t6\t7\t8\tFALSE\t30.0\n", so the
      // save fails partway through. The limit applies to every file the process writes, so it is
      // restored right after.
      tight.rlim_cur = 16;
      QCOMPARE(::setrlimit(RLIMIT_FSIZE, &tight), 0);
      Module1::SavePreset(file);
      ::setrlimit(RLIMIT_FSIZE, &old);
    } else {
      // A line break in a video path would split a display line. The test expects that save to be
      // reported as failed.
      const QString odd = scratch("presets/two\nlines.mp4");
      QVERIFY(QFile::copy(video("b.mp4"), odd));
      tile(2)->OpenSelectedFolderItem(FileRef::fromAbsolutePath(odd));
      QVERIFY(!tile(2)->SelectedMovie.isNone());
      Module1::SavePreset(file);
    }
    QCOMPARE(messages(), QStringList{kSaveFailure});
    QCOMPARE(readFile(target), former);
    // Besides the former file, no temporary or partial file may remain. The odd video copy is
    // removed from the list first.
    QStringList left = QDir(scratch("presets")).entryList(QDir::Files);
    left.removeAll("two\nlines.mp4");
    QCOMPARE(left, QStringList{"kept.pnv"});  // nothing half-written beside it
  }

  void aTabInAPathIsWrittenAsItIs() {
    startUp();
    const QString tabbed = scratch("presets/a\tb.mp4");
    QVERIFY(QFile::copy(video("b.mp4"), tabbed));
    tile(1)->OpenSelectedFolderItem(FileRef::fromAbsolutePath(tabbed));
    Module1::SavePreset(FileRef::fromAbsolutePath(scratch("presets/tab.pnv")));
    QVERIFY(messages().isEmpty());
    QCOMPARE(readFile(scratch("presets/tab.pnv")).split('\n').at(2), tabbed.toUtf8() + "\tTRUE");
  }

  void theSaveDialog() {
    startUp();
    arrange();
    // Answers the next file dialog, so the save goes to this path.
    dialogs_->fileAnswers << FileRef::fromAbsolutePath(scratch("presets/chosen.pnv"));
    Module1::ShowSavePresetDialog();
    QCOMPARE(dialogs_->shown.size(), 1);
    const auto& spec = dialogs_->shown[0].file;
    QCOMPARE(dialogs_->shown[0].kind, Kind::SaveFile);
    QCOMPARE(spec.title, QStringLiteral("Save Preset"));
    QCOMPARE(spec.prompt, QStringLiteral("Select location to save..."));
    QCOMPARE(spec.suggestedName, QStringLiteral("My Preset.pnv"));
    QCOMPARE(spec.initialFolder.absolutePath(), scratch("Documents"));
    QCOMPARE(spec.filter, QStringLiteral("application/pnv;"));
    QCOMPARE(spec.nameFilter(), QStringLiteral("Plenova presets (*.pnv)"));
    // The dialog is attached to the main window.
    QCOMPARE(spec.sheetOf, static_cast<QWidget*>(window()));
    QVERIFY(
        readFile(scratch("presets/chosen.pnv")).startsWith("1\tTRUE\t5\t6\t7\t8\tFALSE\t30.0\n"));

    // Cancelled: nothing is written.
    Module1::ShowSavePresetDialog();
    QCOMPARE(dialogs_->shown.size(), 2);
    // Only the first save wrote a file.
    QCOMPARE(QDir(scratch("presets")).entryList(QDir::Files), QStringList{"chosen.pnv"});
  }

  // The name typed in the save dialog gets the preset type's extension
  // unless it ends in it already, whatever dots it holds.
  void aSavedPresetGetsItsExtension_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("saved");
    QTest::newRow("a dot in the name") << "Lobby v1.2"
                                       << "Lobby v1.2.pnv";
    QTest::newRow("another extension") << "Foyer.final"
                                       << "Foyer.final.pnv";
    // The extension is matched without regard to case, so x.PNV gets no second one.
    QTest::newRow("capitals") << "x.PNV"
                              << "x.PNV";
    QTest::newRow("the extension") << "x.pnv"
                                   << "x.pnv";
    QTest::newRow("no dot") << "plain"
                            << "plain.pnv";
  }
  void aSavedPresetGetsItsExtension() {
    QFETCH(QString, typed);
    QFETCH(QString, saved);
    startUp();
    arrange();
    dialogs_->fileAnswers << FileRef::fromAbsolutePath(scratch("presets/" + typed));
    Module1::ShowSavePresetDialog();
    QVERIFY(messagesBesideFileDialogs().isEmpty());
    // Exactly one file, so nothing was written under the typed name as well.
    QCOMPARE(QDir(scratch("presets")).entryList(QDir::Files), QStringList{saved});
    QVERIFY(readFile(scratch("presets/" + saved)).startsWith("1\tTRUE\t5\t6\t7\t8\t"));
  }

  // The dialog asked about the name it was given; a file of the name with the
  // extension added is replaced only when the operator says so.
  void theFileOfTheCompletedNameIsReplacedOnlyWhenConfirmed() {
    startUp();
    arrange();
    const QString preset = scratch("presets/Lobby v1.2.pnv");
    writeFile(preset, "former\n");
    // The name in the question is the completed one, in curly quotation marks.
    const QString kQuestion = QStringLiteral("\u201CLobby v1.2.pnv\u201D already exists.");
    dialogs_->fileAnswers << FileRef::fromAbsolutePath(scratch("presets/Lobby v1.2"));
    // Answers the replace question that follows the file dialog.
    dialogs_->buttonAnswers << platform::DialogButton::Cancel;
    Module1::ShowSavePresetDialog();
    QCOMPARE(messagesBesideFileDialogs(), QStringList{kQuestion});
    // Entry 1 is the question, because entry 0 is the save dialog.
    const auto& question = dialogs_->shown[1].message;
    QCOMPARE(question.actionButton, QStringLiteral("Replace"));
    QCOMPARE(question.cancelButton, QStringLiteral("Cancel"));
    QCOMPARE(question.sheetOf, static_cast<QWidget*>(window()));
    // Cancel leaves the former file untouched, and no other file appears.
    QCOMPARE(readFile(preset), QByteArray("former\n"));
    QCOMPARE(QDir(scratch("presets")).entryList(QDir::Files), QStringList{"Lobby v1.2.pnv"});

    dialogs_->shown.clear();
    dialogs_->fileAnswers << FileRef::fromAbsolutePath(scratch("presets/Lobby v1.2"));
    // Action is the "Replace" button, so this time the file is overwritten.
    dialogs_->buttonAnswers << platform::DialogButton::Action;
    Module1::ShowSavePresetDialog();
    QCOMPARE(messagesBesideFileDialogs(), QStringList{kQuestion});
    QVERIFY(readFile(preset).startsWith("1\tTRUE\t5\t6\t7\t8\t"));

    // A name that is kept as typed was asked about by the dialog itself.
    dialogs_->shown.clear();
    dialogs_->fileAnswers << FileRef::fromAbsolutePath(preset);
    // The name already ends in the extension, so no question of its own is asked, even though the
    // file exists.
    Module1::ShowSavePresetDialog();
    QVERIFY(messagesBesideFileDialogs().isEmpty());
  }

  void theOpenDialog() {
    startUp();
    writeFile(scratch("presets/chosen.pnv"),
              "2\tFALSE\t0\t0\t0\t0\tFALSE\t60\n" + video("b.mp4").toUtf8() + "\tFALSE\n");
    // No answer is queued, so the dialog is cancelled and the default mode 0 stays.
    Module1::ShowOpenPresetDialog();  // cancelled
    QCOMPARE(Module1::VideoMode, 0);
    dialogs_->fileAnswers << FileRef::fromAbsolutePath(scratch("presets/chosen.pnv"));
    Module1::ShowOpenPresetDialog();
    // The cancelled dialog is recorded too, so the answered one is entry 1.
    QCOMPARE(dialogs_->shown.size(), 2);
    const auto& spec = dialogs_->shown[1].file;
    QCOMPARE(dialogs_->shown[1].kind, Kind::OpenFile);
    QCOMPARE(spec.title, QStringLiteral("Open Preset"));
    QCOMPARE(spec.prompt, QStringLiteral("Select a preset file to load..."));
    QVERIFY(spec.suggestedName.isEmpty());
    QCOMPARE(spec.initialFolder.absolutePath(), scratch("Documents"));
    QCOMPARE(spec.filter, QStringLiteral("application/pnv;"));
    QCOMPARE(spec.nameFilter(), QStringLiteral("Plenova presets (*.pnv)"));
    QCOMPARE(spec.sheetOf, static_cast<QWidget*>(window()));
    // The header and display 0's sound flag take effect before the posters; the one display line
    // is enough, so no message follows.
    QCOMPARE(Module1::VideoMode, 2);
    QVERIFY(!tile(0)->Audio);
    posters();
    QCOMPARE(videoOf(0), QStringLiteral("b.mp4"));
    QCOMPARE(posterOf(0), QStringLiteral("b.mp4"));
  }

  // The toolkit's save dialog, as the operator uses it: a name typed without
  // extension is saved as a preset that "Open Preset" shows.
  void aNameTypedWithoutExtensionIsSavedAsAPreset() {
    startUp();
    arrange();
    // Removes the scripted dialogs so the toolkit's own QFileDialog is shown.
    platform::Dialogs::install(nullptr);
    QString directory;
    QStringList filters;
    // The dialog's event loop blocks ShowSavePresetDialog, so a 10 ms timer waits for it from
    // inside that loop. The timer is dropped after the first time it finds the dialog.
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, poll, [&, poll] {
      auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!files) return;
      poll->deleteLater();
      directory = files->directory().absolutePath();
      filters = files->nameFilters();
      // The line edit of the widget-based QFileDialog, looked up by its object name.
      QLineEdit* name = files->findChild<QLineEdit*>("fileNameEdit");
      name->setText("wall");
      // The accept slot is called as the operator's OK would. If the dialog refuses the name and
      // stays open, reject makes the call return instead of waiting forever.
      QMetaObject::invokeMethod(files, "accept");
      if (files->isVisible()) files->reject();  // a refused name fails, never hangs
    });
    poll->start(10);
    Module1::ShowSavePresetDialog();
    QCOMPARE(directory, scratch("Documents"));
    QCOMPARE(filters, QStringList{"Plenova presets (*.pnv)"});
    // The typed name "wall" was saved as wall.pnv in Documents, with arrange()'s header.
    QCOMPARE(QDir(scratch("Documents")).entryList(QDir::Files), QStringList{"wall.pnv"});
    QVERIFY(readFile(scratch("Documents/wall.pnv")).startsWith("1\tTRUE\t5\t6\t7\t8\t"));
  }

  // A fresh account without Documents: both dialogs start in the home folder.
  void withoutDocumentsTheDialogsStartAtHome() {
    startUp();
    const QByteArray savedHome = qgetenv("HOME");
    QVERIFY(QDir().mkpath(scratch("home")));
    // HOME points into the scratch folder, and Documents points to a folder that does not exist.
    qputenv("HOME", scratch("home").toUtf8());
    platform::UserFolders::overrideDocuments(FileRef::fromAbsolutePath(scratch("home/Documents")));
    // No answers are queued, so both dialogs are cancelled right after being recorded.
    Module1::ShowOpenPresetDialog();
    Module1::ShowSavePresetDialog();
    // HOME is restored before any check, because a failing QCOMPARE returns at once and would
    // leave it changed.
    qputenv("HOME", savedHome);
    QCOMPARE(dialogs_->shown.size(), 2);
    for (const auto& shown : dialogs_->shown)
      QCOMPARE(shown.file.initialFolder.absolutePath(), scratch("home"));
  }

  void lastSettingsAreLoadedAtStartUp() {
    QVERIFY(QDir().mkpath(scratch("data/Plenova Client")));
    // The header ends in CR LF and the display lines in \n. Display 2 gets a.mp4 with sound off.
    writeFile(lastSettings(), "1\tTRUE\t0\t9\t0\t0\tFALSE\t45\r\nNIL\tTRUE\nNIL\tTRUE\n" +
                                  video("a.mp4").toUtf8() + "\tFALSE\n");
    startUp();
    // LastSettings is applied during start-up, and its posters are made after start-up has
    // returned.
    posters();
    QVERIFY(messages().isEmpty());
    QVERIFY(window()->isVisible());
    QCOMPARE(checkedMode(), 1);
    QCOMPARE(Module1::OffsetRight, 9);
    QCOMPARE(Module1::CustomDuration, 45.0);
    QCOMPARE(videoOf(2), QStringLiteral("a.mp4"));
    QCOMPARE(posterOf(2), QStringLiteral("a.mp4"));
    QVERIFY(!tile(2)->Audio);
  }

  void badLastSettingsAreReportedAndTheStartGoesOn() {
    QVERIFY(QDir().mkpath(scratch("data/Plenova Client")));
    // Not a preset: the mode field fails, so nothing is applied.
    writeFile(lastSettings(), "Standard\n");
    startUp();
    // The failure is reported, yet start-up still ends with the window shown and the default mode
    // 0.
    QCOMPARE(messages(), QStringList{kOpenFailure});
    QVERIFY(window()->isVisible());
    QCOMPARE(Module1::VideoMode, 0);
  }

  void closingTheWindowWritesLastSettings() {
    startUp();
    // No LastSettings exists until the window is closed.
    QVERIFY(!QFile::exists(lastSettings()));
    arrange();
    window()->close();
    QVERIFY(!window()->isVisible());
    QVERIFY(messages().isEmpty());
    const QByteArray written = readFile(lastSettings());
    // Display 0 holds a.mp4 with sound on, display 1 has no video and sound off, and display 2 has
    // no video and sound on. On failure, the written bytes are shown.
    QVERIFY2(written.startsWith("1\tTRUE\t5\t6\t7\t8\tFALSE\t30.0\n" + video("a.mp4").toUtf8() +
                                "\tTRUE\nNIL\tFALSE\nNIL\tTRUE\n"),
             written.constData());
  }

  void aFailedLastSettingsSaveDoesNotStopTheClose() {
    startUp();
    writeFile(lastSettings(), "0\tFALSE\t0\t0\t0\t0\tFALSE\t60\n");
    arrange();
    {
      // The lock is lifted at the closing brace, before the file is read back.
      LockedFolder locked(scratch("data/Plenova Client"));
      QVERIFY(locked.refusesNewFiles());
      window()->close();
    }
    QVERIFY(!window()->isVisible());
    QCOMPARE(messages(), QStringList{kSaveFailure});
    // The close went on despite the failed save, and the former LastSettings is unchanged.
    QCOMPARE(readFile(lastSettings()), QByteArray("0\tFALSE\t0\t0\t0\t0\tFALSE\t60\n"));
  }

  void anOpenedDocumentGoesToThePresetReader() {
    startUp();
    writeFile(scratch("presets/doc.pnv"), "2\tFALSE\t0\t0\t0\t0\tFALSE\t60\n");
    // A document opened in the program goes to the same preset reader.
    App::Event_OpenDocument(FileRef::fromAbsolutePath(scratch("presets/doc.pnv")));
    QCOMPARE(checkedMode(), 2);
    QCOMPARE(messages(), QStringList{kOpenFailure});  // header only: display 0's line is empty
    dialogs_->shown.clear();
    // A video opened as a document is read as a preset and fails with the same message.
    App::Event_OpenDocument(FileRef::fromAbsolutePath(video("a.mp4")));
    QCOMPARE(messages(), QStringList{kOpenFailure});
  }
};

// QTEST_MAIN supplies main(). The moc output included below is needed because this Q_OBJECT class
// is declared in this file.
QTEST_MAIN(tst_presets)
#include "tst_presets.moc"
