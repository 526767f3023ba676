// The start-up in-process: single instance, computer name, folders, filler
// movie, group names. Every location is a scratch folder of the test.
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <functional>
#include <future>
#include <utility>

#include "core/App.h"
#include "core/Module1.h"
#include "core/kxMonitorSelector.h"
#include "link/kxEasyUDPSocket.h"
#include "platform/Dialogs.h"
#include "platform/DocumentChannel.h"
#include "platform/NamedMutex.h"
#include "platform/Shell.h"
#include "platform/UserFolders.h"
#include "ui/MainWindow.h"

using platform::FileRef;

namespace {

// Compared whole against the shown texts, so any change to the start-up's wording for a missing
// filler has to be made here as well.
const QString kMissingResource =
    QStringLiteral("A required resource was not found. Please contact Fennick support.");

// Opening for writing truncates an existing file. A failed open is recorded as a failure, but
// QVERIFY returns only from this helper, so the calling test carries on.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// An unreadable file gives an empty array, so a comparison with real content fails instead of
// stopping the test.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A later start handing documents over, from another thread (it waits for
// the answer) while this thread's event loop serves.
bool handOver(const QString& socket, const QByteArrayList& paths) {
  // The send waits up to 5000 ms for its answer, so it runs on another thread. The channel that
  // answers lives in this process and is served by this thread's events.
  auto sent = std::async(std::launch::async,
                         [&] { return platform::DocumentChannel::send(socket, paths, 5000); });
  // Polls with a zero wait and serves up to 10 ms of events per turn. Blocking on get() here would
  // leave the answer unserved until the send gives up.
  while (sent.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return sent.get();
}

// Answers like the scripted dialogs, and runs a step of the test while the
// first message box is up.
class HookedDialogs final : public platform::Dialogs {
 public:
  // The step is given once, at construction, and belongs to the first message box shown.
  explicit HookedDialogs(std::function<void()> whileShown) : whileShown_(std::move(whileShown)) {}
  void messageBox(const QString& text) override {
    texts << text;
    // std::exchange empties the stored step before calling it, so it runs at most once, even if
    // the step itself leads to another message box.
    if (auto step = std::exchange(whileShown_, {})) step();
  }
  // Records only the message line, never the explanation, and always answers with the action
  // button.
  platform::DialogButton messageDialog(const platform::MessageDialogSpec& spec) override {
    texts << spec.message;
    return platform::DialogButton::Action;
  }
  // Both file dialogs give an empty FileRef, so no file is ever chosen through them.
  FileRef openFile(const platform::FileDialogSpec&) override { return {}; }
  FileRef saveFile(const platform::FileDialogSpec&) override { return {}; }
  QStringList texts;

 private:
  std::function<void()> whileShown_;
};

}  // namespace

// init gives each test fresh scratch folders and overrides, and cleanup removes the window,
// network and application state. Each call of App::Event_Open therefore runs as a first start.
class tst_startup : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> scratch_;
  // Records everything the start-up shows; messages() reduces the record to its texts, in order.
  std::shared_ptr<platform::ScriptedDialogs> dialogs_;
  // appData_ may be replaced within a test, and support() follows it because it is built from the
  // field on each call.
  QString appData_, temporary_, resources_;

  QStringList messages() const {
    QStringList texts;
    for (const auto& shown : dialogs_->shown) texts << shown.text;
    return texts;
  }
  QString support() const { return appData_ + "/Plenova Client"; }
  QString temp() const { return temporary_ + "/Plenova Client Temp"; }

 private slots:
  // The version feeds the network group names. cleanup sets it back because one data-driven test
  // changes it.
  void initTestCase() { QCoreApplication::setApplicationVersion(PLENOVA_SHORT_VERSION); }

  void init() {
    // Replacing the pointer deletes the previous test's directory with everything in it.
    scratch_ = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch_->isValid());
    appData_ = scratch_->filePath("data");
    temporary_ = scratch_->filePath("private");
    resources_ = scratch_->filePath("Resources");
    QVERIFY(QDir().mkpath(appData_));
    QVERIFY(QDir().mkpath(resources_));
    // mkdir is enough because the scratch parent exists. The owner-only permissions make the
    // folder mode 0700.
    QVERIFY(QDir().mkdir(temporary_));
    QFile::setPermissions(temporary_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The bundle's filler; a fresh start copies these exact bytes into the support folder.
    writeFile(resources_ + "/KXBF.DLL", "bundle filler");
    platform::UserFolders::overrideApplicationData(FileRef::fromAbsolutePath(appData_));
    platform::UserFolders::overridePrivateTemporary(FileRef::fromAbsolutePath(temporary_));
    platform::UserFolders::overrideResourcesFolder(FileRef::fromAbsolutePath(resources_));
    // The output keeps its line break, so "wall-7\n" becomes both the computer name and the end of
    // the window title.
    platform::Shell::overrideComputerNameCommand("printf 'wall-7\\n'");
    dialogs_ = std::make_shared<platform::ScriptedDialogs>();
    platform::Dialogs::install(dialogs_);
    Module1::ResetToStartValues();
  }

  void cleanup() {
    // exists() is asked first, because tests that end before any window is made leave none to
    // delete.
    if (MainWindow::exists()) delete MainWindow::instance();  // tiles go with it
    // Deleting a null pointer does nothing, so tests that never made the network pass here too.
    delete Module1::kxNetwork.data();
    Module1::ResetToStartValues();
    App::M.reset();
    App::CommandLineDocuments.clear();
    platform::Dialogs::install(nullptr);
    platform::Shell::overrideComputerNameCommand({});
    QCoreApplication::setApplicationVersion(PLENOVA_SHORT_VERSION);
  }

  void aFreshStartPreparesEverything() {
    QCOMPARE(App::Event_Open(), App::OpenOutcome::Running);
    QVERIFY(messages().isEmpty());
    QCOMPARE(Module1::Product_ID, QStringLiteral("PLN100"));
    // The name is the command's output exactly as printed.
    QCOMPARE(Module1::ComputerName, QStringLiteral("wall-7\n"));  // line break kept
    QVERIFY(QFileInfo(temp()).isDir());
    QCOMPARE(Module1::TemporaryFolder.absolutePath(), temp());
    QVERIFY(QFileInfo(support()).isDir());
    QCOMPARE(Module1::fillerMovieFile.absolutePath(), support() + "/KXBF.DLL");
    QCOMPARE(readFile(support() + "/KXBF.DLL"), QByteArray("bundle filler"));
    // Version "1.0.0" loses its dots: "Plenova_Server_" + "100".
    QCOMPARE(Module1::ServerNetworkGroup, QStringLiteral("Plenova_Server_100"));
    QCOMPARE(Module1::ClientNetworkGroup, QStringLiteral("Plenova_Client_100"));
    QVERIFY(MainWindow::exists());
    QVERIFY(MainWindow::instance()->isVisible());
    QCOMPARE(MainWindow::instance()->windowTitle(), QStringLiteral("Plenova Client: wall-7\n"));
    // One tile for each screen found at start-up.
    QCOMPARE(Module1::TheDisplayArray.size(), Module1::InitialScreenCount);
    QVERIFY(Module1::InitialScreenCount >= 1);
  }

  void aSecondInstanceEndsBeforeAnythingElse() {
    // Holding a lock of the same name stands for an instance already running.
    platform::NamedMutex first(QStringLiteral("Plenova Mutex"));
    QVERIFY(first.tryLock());
    QCOMPARE(App::Event_Open(), App::OpenOutcome::EndedSecondInstance);
    QCOMPARE(messages(), QStringList{"Only one instance of Plenova can run at a time."});
    // The computer name is still the reset default, which shows the check comes before the name is
    // read.
    QCOMPARE(Module1::ComputerName, QStringLiteral("DEFAULT_SERVER"));
    QVERIFY(Module1::TemporaryFolder.isNone());
    QVERIFY(!QFileInfo::exists(support()));
    QVERIFY(!MainWindow::exists());
    // Ending must not release the lock the first instance holds.
    QVERIFY(first.isLocked());
  }

  // A start that names documents while another instance runs gives them to
  // it and ends without a word, before anything else.
  void aSecondStartHandsItsDocumentsOver() {
    platform::NamedMutex first(QStringLiteral("Plenova Mutex"));
    QVERIFY(first.tryLock());
    QByteArrayList received;
    // This thread plays the running instance. It listens on the socket in the temporary folder and
    // takes every document of one arrival. Its loop is capped at 10 s.
    std::unique_ptr<QThread> running(QThread::create([&] {
      platform::DocumentChannel channel;
      QEventLoop loop;
      QObject::connect(&channel, &platform::DocumentChannel::documentsArrived, [&] {
        while (channel.hasDocuments()) received << channel.takeDocument();
        loop.quit();
      });
      QTimer::singleShot(10000, &loop, &QEventLoop::quit);
      // If listening fails, the thread ends at once and the comparison of received below fails.
      if (channel.listen(temporary_ + "/Plenova Documents")) loop.exec();
    }));
    running->start();
    // The third name holds the Latin-1 byte 0xE9, which is not UTF-8. Equality below shows the
    // bytes pass through unchanged.
    App::CommandLineDocuments = {"/home/op/wall.pnv", "/home/op/My Preset.pnv",
                                 "/home/op/caf\xe9.pnv"};
    QCOMPARE(App::Event_Open(), App::OpenOutcome::EndedHandedOver);
    // Waits longer than the thread's own 10 s cap, so a hung hand-over fails here instead of
    // blocking.
    QVERIFY(running->wait(15000));
    QCOMPARE(received, App::CommandLineDocuments);
    QVERIFY(messages().isEmpty());
    QVERIFY(Module1::TemporaryFolder.isNone());
    QVERIFY(!MainWindow::exists());
    QVERIFY(first.isLocked());
  }

  // The running instance opens what later starts hand over as documents of
  // its own, but only after its start-up has opened its own documents: they
  // must not be overwritten by those or be read before the displays exist.
  // The hand-over here comes while the start-up shows the message of a bad
  // "LastSettings", before the start's own document is opened.
  void handedOverDocumentsAreOpenedAfterTheStartUp() {
    // The first field of a preset's first line is the video mode: spanned.pnv gives 2 and
    // mirrored.pnv gives 1, so the final mode tells which file was opened last.
    const QByteArray displays = "NIL\tTRUE\nNIL\tTRUE\nNIL\tTRUE\nNIL\tTRUE\n";
    writeFile(scratch_->filePath("spanned.pnv"), "2\tFALSE\t0\t0\t0\t0\tFALSE\t60\n" + displays);
    writeFile(scratch_->filePath("mirrored.pnv"), "1\tFALSE\t0\t0\t0\t0\tFALSE\t60\n" + displays);
    QVERIFY(QDir().mkpath(support()));
    // An unreadable LastSettings makes the start-up show its one message box, and the hook hands
    // spanned.pnv over while that box is up.
    writeFile(support() + "/LastSettings", "not a preset\n");
    const QString socket = temporary_ + "/Plenova Documents";

    bool handedOverDuringStartUp = false;
    auto dialogs = std::make_shared<HookedDialogs>([&] {
      handedOverDuringStartUp =
          handOver(socket, {QFile::encodeName(scratch_->filePath("spanned.pnv"))});
      QTest::qWait(50);  // whatever the channel delivers, it has delivered
    });
    platform::Dialogs::install(dialogs);
    App::CommandLineDocuments = {QFile::encodeName(scratch_->filePath("mirrored.pnv"))};
    // The start's own mirrored.pnv (mode 1) is opened before the handed-over spanned.pnv (mode 2).
    // Ending at mode 2 shows the hand-over was held back until then.
    QCOMPARE(App::Event_Open(), App::OpenOutcome::Running);
    QVERIFY(handedOverDuringStartUp);
    QCOMPARE(dialogs->texts, QStringList{"Error opening the preset file."});
    QTRY_COMPARE(Module1::VideoMode, 2);
    QVERIFY(MainWindow::instance()->RadioButton3()->isChecked());

    // Once started, a hand-over is opened as it comes.
    QVERIFY(handOver(socket, {QFile::encodeName(scratch_->filePath("mirrored.pnv"))}));
    // After the start a hand-over applies at once, and the unchanged count of one text shows no
    // new message appeared.
    QTRY_COMPARE(Module1::VideoMode, 1);
    QVERIFY(MainWindow::instance()->RadioButton2()->isChecked());
    QCOMPARE(dialogs->texts.size(), 1);
  }

  // A document named to this start or handed over by a later one that
  // cannot be opened says so, as "Open Preset" does for a file it cannot
  // read, and the documents after it are opened as usual.
  void aDocumentThatCannotBeOpenedSaysSo_data() {
    QTest::addColumn<bool>("handedOver");
    QTest::newRow("named to this start") << false;
    QTest::newRow("handed over") << true;
  }
  void aDocumentThatCannotBeOpenedSaysSo() {
    QFETCH(bool, handedOver);
    const QByteArray displays = "NIL\tTRUE\nNIL\tTRUE\nNIL\tTRUE\nNIL\tTRUE\n";
    const QByteArray folder = QFile::encodeName(scratch_->path());
    writeFile(scratch_->filePath("spanned.pnv"), "2\tFALSE\t0\t0\t0\t0\tFALSE\t60\n" + displays);
    // A good preset whose name, in Latin-1, is no UTF-8: the locale's
    // encoding cannot name it.
    const QByteArray latin1 = folder + "/caf\xe9.pnv";
    // Raw POSIX calls take the Latin-1 bytes as they are. O_EXCL makes the call fail if the name
    // already exists.
    const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    QVERIFY(fd >= 0);
    const QByteArray mirrored = "1\tFALSE\t0\t0\t0\t0\tFALSE\t60\n" + displays;
    // write returns the number of bytes written, and all of them are expected.
    QCOMPARE(::write(fd, mirrored.constData(), size_t(mirrored.size())), mirrored.size());
    ::close(fd);
    // Three ways to fail: a missing file, a name the locale cannot decode, and a path through a
    // regular file used as a folder.
    const QByteArrayList unopenable = {folder + "/missing.pnv", latin1,
                                       folder + "/spanned.pnv/inside.pnv"};
    const QByteArrayList documents = unopenable + QByteArrayList{folder + "/spanned.pnv"};
    // One identical message for each unopenable document, in the order given.
    const QStringList failures(unopenable.size(), "Error opening the preset file.");

    // The same list reaches the program either on the command line or by hand-over after the
    // start.
    if (!handedOver) App::CommandLineDocuments = documents;
    QCOMPARE(App::Event_Open(), App::OpenOutcome::Running);
    if (handedOver) QVERIFY(handOver(temporary_ + "/Plenova Documents", documents));
    QTRY_COMPARE(messages(), failures);
    // The last document, spanned.pnv, is readable and still applied, giving mode 2.
    QTRY_COMPARE(Module1::VideoMode, 2);
    QVERIFY(MainWindow::instance()->isVisible());
  }

  void theComputerName_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("name");
    // A non-zero exit status falls back to the default even though "partial" was printed. A
    // command that cannot run does the same, and a successful one is kept with its spaces.
    QTest::newRow("fails") << "echo partial; exit 3"
                           << "DEFAULT_SERVER";
    QTest::newRow("cannot run") << "/nonexistent/namer"
                                << "DEFAULT_SERVER";
    QTest::newRow("kept whole") << "printf ' Wall A\\n'"
                                << " Wall A\n";
    QTest::newRow("no line break") << "printf 'wall'"
                                   << "wall";
  }
  void theComputerName() {
    QFETCH(QString, command);
    QFETCH(QString, name);
    platform::Shell::overrideComputerNameCommand(command);
    QCOMPARE(App::Event_Open(), App::OpenOutcome::Running);
    QCOMPARE(Module1::ComputerName, name);
  }

  void groupNamesDropTheVersionsDots_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("client");
    QTest::newRow("1.0.0") << "1.0.0"
                           << "Plenova_Server_100"
                           << "Plenova_Client_100";
    // Version "10.2" gives the group suffix "102".
    QTest::newRow("10.2") << "10.2"
                          << "Plenova_Server_102"
                          << "Plenova_Client_102";
  }
  void groupNamesDropTheVersionsDots() {
    QFETCH(QString, version);
    QFETCH(QString, server);
    QFETCH(QString, client);
    QCoreApplication::setApplicationVersion(version);
    QCOMPARE(App::Event_Open(), App::OpenOutcome::Running);
    QCOMPARE(Module1::ServerNetworkGroup, server);
    QCOMPARE(Module1::ClientNetworkGroup, client);
  }

  void aPlainFileInPlaceOfTheSupportFolderIsReplaced() {
    // A plain file takes the support folder's name; the start-up must put a folder there and copy
    // the filler into it.
    writeFile(support(), "not a folder");
    QCOMPARE(App::Event_Open(), App::OpenOutcome::Running);
    QVERIFY(QFileInfo(support()).isDir());
    QVERIFY(QFileInfo::exists(support() + "/KXBF.DLL"));
  }

  void aMissingApplicationDataFolderIsMade() {
    // None of these folders exist yet, so the start-up has to make the whole chain.
    appData_ = scratch_->filePath("fresh/user/share");
    platform::UserFolders::overrideApplicationData(FileRef::fromAbsolutePath(appData_));
    QCOMPARE(App::Event_Open(), App::OpenOutcome::Running);
    QVERIFY(QFileInfo(support() + "/KXBF.DLL").isFile());
  }

  void leftoversOfAnEarlierRunAreGone() {
    QVERIFY(QDir().mkpath(temp() + "/empty folder"));
    writeFile(temp() + "/tmp_0", "old movie");
    writeFile(temp() + "/tmp_1", "old movie");
    writeFile(scratch_->filePath("outside"), "keep me");
    // The link is removed with the rest, but the file it points to stays.
    QVERIFY(QFile::link(scratch_->filePath("outside"), temp() + "/link"));
    QCOMPARE(App::Event_Open(), App::OpenOutcome::Running);
    QVERIFY(QFileInfo(temp()).isDir());
    // QDir::System also lists broken symbolic links, so a leftover link would show up here.
    QCOMPARE(QDir(temp()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
             QStringList());
    QCOMPARE(readFile(scratch_->filePath("outside")),
             QByteArray("keep me"));  // link's target stays
  }

  void aSymbolicLinkInPlaceOfTheTemporaryFolderIsNeitherEmptiedNorUsed() {
    const QString elsewhere = scratch_->filePath("elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    writeFile(elsewhere + "/precious", "keep me");
    // The temporary folder's own name is a link to another folder.
    QVERIFY(QFile::link(elsewhere, temp()));
    QCOMPARE(App::Event_Open(), App::OpenOutcome::Running);
    QCOMPARE(readFile(elsewhere + "/precious"), QByteArray("keep me"));
    // The temporary folder stays unset, and neither clearing nor closing may reach through the
    // link.
    QVERIFY(Module1::TemporaryFolder.isNone());
    Module1::ClearTempFiles();
    App::Event_Close();
    QCOMPARE(readFile(elsewhere + "/precious"), QByteArray("keep me"));
  }

  void clearingStopsAtAnItemItCannotDelete() {
    QVERIFY(QDir().mkpath(temp() + "/a full folder"));
    writeFile(temp() + "/a full folder/inner", "x");
    writeFile(temp() + "/b", "x");
    // Set directly, without a start-up, so ClearTempFiles is exercised on its own.
    Module1::TemporaryFolder = FileRef::fromAbsolutePath(temp());
    Module1::ClearTempFiles();  // must return
    QVERIFY(QFileInfo::exists(temp() + "/a full folder/inner"));
  }

  void theCloseEmptiesTheTemporaryFolder() {
    QCOMPARE(App::Event_Open(), App::OpenOutcome::Running);
    writeFile(temp() + "/tmp_0", "movie");
    // Closing empties the temporary folder but keeps the folder itself.
    App::Event_Close();
    QVERIFY(QFileInfo(temp()).isDir());
    QVERIFY(!QFileInfo::exists(temp() + "/tmp_0"));
  }

  void aFillerInTheSupportFolderIsKeptAndTheBundleNotLookedAt() {
    QVERIFY(QDir().mkpath(support()));
    writeFile(support() + "/KXBF.DLL", "our filler");
    // With the bundle's copy removed, a start that looked at the bundle would end with the
    // missing-resource message.
    QVERIFY(QFile::remove(resources_ + "/KXBF.DLL"));
    QCOMPARE(App::Event_Open(), App::OpenOutcome::Running);
    QVERIFY(messages().isEmpty());
    QCOMPARE(readFile(support() + "/KXBF.DLL"), QByteArray("our filler"));
  }

  void withoutAFillerAnywhereTheProgramEndsBeforeAnyWindow() {
    QVERIFY(QFile::remove(resources_ + "/KXBF.DLL"));
    QCOMPARE(App::Event_Open(), App::OpenOutcome::EndedMissingResource);
    QCOMPARE(messages(), QStringList{kMissingResource});
    QVERIFY(!MainWindow::exists());
    // Ending this early leaves no tiles either.
    QVERIFY(Module1::TheDisplayArray.isEmpty());
  }

  void aFailedCopyEndsTheProgramTheSameWay() {
    // The bundle's "KXBF.DLL" exists but is a folder, which cannot be copied.
    QVERIFY(QFile::remove(resources_ + "/KXBF.DLL"));
    // A folder under the filler's name exists but cannot be copied as a file.
    QVERIFY(QDir().mkpath(resources_ + "/KXBF.DLL"));
    QCOMPARE(App::Event_Open(), App::OpenOutcome::EndedMissingResource);
    QCOMPARE(messages(), QStringList{kMissingResource});
    QVERIFY(!MainWindow::exists());
  }
};

// QTEST_MAIN makes its own application object, unlike a main that builds the program's App.
QTEST_MAIN(tst_startup)
#include "tst_startup.moc"
