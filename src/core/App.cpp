#include "core/App.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <utility>

#include "core/Module1.h"
#include "core/MovieFiles.h"
#include "core/Pictures.h"
#include "core/PresetFiles.h"
#include "core/Presets.h"
#include "core/VersionCheckModule.h"
#include "core/kxMonitorSelector.h"
#include "link/ServerDigest.h"
#include "link/kxEasyUDPSocket.h"
#include "platform/CooperativeThread.h"
#include "platform/Dialogs.h"
#include "platform/DocumentChannel.h"
#include "platform/Keys.h"
#include "platform/Screens.h"
#include "platform/Shell.h"
#include "platform/SignalWatcher.h"
#include "platform/UserFolders.h"
#include "platform/WindowActivation.h"
#include "ui/MainWindow.h"
#include "ui/MenuBar1.h"

namespace {

const QString kSecondInstanceMessage =
    QStringLiteral("Only one instance of Plenova can run at a time.");
const QString kLockFolderMessage =
    QStringLiteral("Plenova cannot start: it could not create or open the folder \"%1\".");
const QString kMissingResourceMessage =
    QStringLiteral("A required resource was not found. Please contact Fennick support.");

// Test seam for the end-to-end tests: when PLENOVA_TEST_DIALOG_LOG names a
// file, every dialog appends its text to that file as one line and is
// answered at once (the default button, no file), so that a test process
// never waits on a dialog and can read what the operator would have seen.
class LoggingDialogs final : public platform::Dialogs {
 public:
  explicit LoggingDialogs(QString path) : path_(std::move(path)) {}
  void messageBox(const QString& text) override { log(text); }
  platform::DialogButton messageDialog(const platform::MessageDialogSpec& spec) override {
    log(spec.message);
    return platform::DialogButton::Action;
  }
  platform::FileRef openFile(const platform::FileDialogSpec& spec) override {
    log(spec.title);
    return {};
  }
  platform::FileRef saveFile(const platform::FileDialogSpec& spec) override {
    log(spec.title);
    return {};
  }

 private:
  void log(const QString& text) {
    QFile file(path_);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) file.write(text.toUtf8() + '\n');
  }
  QString path_;
};

// How long a second start waits for the running instance to take its
// documents before it reports the second instance as usual.
constexpr int kHandOverTimeoutMs = 5000;

// Beside the single-instance lock, in the same private folder: whoever holds
// the lock owns the socket.
QString documentSocketPath() {
  return App::M->folderPath() + QStringLiteral("/Plenova Documents");
}

// Documents handed over by later starts. They wait in the channel, which
// bounds them, until this start-up has opened its own, and they are opened
// one at a time: a preset's message box runs the event loop, and a document
// that arrives then must not be read into the middle of another.
struct HandedOverDocuments {
  QPointer<platform::DocumentChannel> channel;
  bool accepting = false;
  bool opening = false;
};

HandedOverDocuments& handedOver() {
  static HandedOverDocuments documents;
  return documents;
}

// The startup notification id of the desktop's launch that made this start,
// if any. The toolkit takes it out of the environment when it connects to
// the display, so it is read before.
QByteArray& launchStartupId() {
  static QByteArray id;
  return id;
}

// A document opened from elsewhere (a file manager, a terminal) loads where
// the operator looks, so the main window comes to the front, as of the
// launch that handed it over when the desktop named one; a dialog of the
// program that waits for an answer stays above it.
void bringMainWindowForward(const QByteArray& startupId) {
  if (!MainWindow::exists() || !MainWindow::instance()->isVisible()) return;
  platform::WindowActivation::bringToFront(MainWindow::instance(), startupId);
  if (QWidget* const modal = QApplication::activeModalWidget())
    platform::WindowActivation::bringToFront(modal, startupId);
}

// A document as the system names it: the file system's bytes. A name that
// the locale's encoding cannot carry cannot be looked up, and is reported
// like a file that is not there.
void openNamedDocument(const QByteArray& native) {
  const QString path = QFile::decodeName(native);
  App::Event_OpenDocument(QFile::encodeName(path) == native
                              ? platform::FileRef::fromAbsolutePath(path)
                              : platform::FileRef());
}

void openHandedOverDocuments() {
  HandedOverDocuments& documents = handedOver();
  if (!documents.accepting || documents.opening || !documents.channel ||
      !documents.channel->hasDocuments())
    return;
  documents.opening = true;
  // The latest launch is the operator's latest action. Each launch is ended
  // once its window is forward: the second start that made it has ended
  // without a window of its own that would have ended it.
  const QByteArrayList launches = documents.channel->takeStartupIds();
  bringMainWindowForward(launches.isEmpty() ? QByteArray() : launches.constLast());
  platform::WindowActivation::endLaunches(launches);
  while (documents.channel && documents.channel->hasDocuments()) {
    openNamedDocument(documents.channel->takeDocument());
    // Handed over while a document's message waited for the operator.
    if (documents.channel)
      platform::WindowActivation::endLaunches(documents.channel->takeStartupIds());
  }
  documents.opening = false;
}

// Only the holder of the lock listens, so the socket file it replaces can
// only be one left by an instance that ended without removing it. A socket
// that cannot be made costs only the hand-over: a second start then reports
// the running instance as before.
void listenForDocuments() {
  HandedOverDocuments& documents = handedOver();
  delete documents.channel;
  documents = HandedOverDocuments();
  documents.channel = new platform::DocumentChannel(QCoreApplication::instance());
  QObject::connect(documents.channel, &platform::DocumentChannel::documentsArrived,
                   documents.channel, [] { openHandedOverDocuments(); });
  documents.channel->listen(documentSocketPath());
}

// The file system's bytes of a document named on the command line, made
// absolute against the folder the program was started in.
QByteArray absoluteDocument(const QByteArray& named) {
  if (named.startsWith('/')) return named;
  char* const folder = ::get_current_dir_name();
  QByteArray absolute = folder ? QByteArray(folder) + '/' + named : named;
  ::free(folder);
  return absolute;
}

// Creates the folder and any missing folders above it (a fresh user may not
// have the application-data folder yet).
void createFolderWithParents(const platform::FileRef& folder) {
  if (folder.isNone() || folder.exists()) return;
  const platform::FileRef parent = folder.parent();
  if (!parent.isNone() && !(parent == folder)) createFolderWithParents(parent);
  folder.createFolder();
}

}  // namespace

App::App(int& argc, char** argv) : QApplication(argc, argv) {}

int App::run(int argc, char** argv) {
  Module1::ResetToStartValues();
  MovieFiles::_Initialize();
  PresetFiles::_Initialize();
  launchStartupId() = qgetenv("DESKTOP_STARTUP_ID");
  App app(argc, argv);
  // Every window of the program carries the product icon from its creation.
  app.setWindowIcon(QIcon(QPixmap::fromImage(Plenova_64x64())));
  MenuBar1::instance();  // the application's menu bar, before any window
  app.setApplicationName(QStringLiteral("Plenova Client"));
  app.setApplicationVersion(QStringLiteral(PLENOVA_SHORT_VERSION));
  const QString dialogLog = qEnvironmentVariable("PLENOVA_TEST_DIALOG_LOG");
  if (!dialogLog.isEmpty()) platform::Dialogs::install(std::make_shared<LoggingDialogs>(dialogLog));
  platform::Keys::install();
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [] { Event_Close(); });
  // The end of the desktop session, a shutdown, kill or Ctrl+C in a terminal
  // are quits like the menu's: the arrangement is kept and the code is 0.
  platform::SignalWatcher endRequests({SIGTERM, SIGINT, SIGHUP});
  QObject::connect(&endRequests, &platform::SignalWatcher::received, &app,
                   [] { Module1::QuitApplication(); });
  // A file-size limit turns a save into a failed write that the preset
  // writer reports, rather than the end of the program.
  platform::SignalWatcher::ignoreFileSizeLimitSignal();
  // The documents the system hands over: the command line's arguments as
  // the file system's bytes (Qt's own options are already taken out of
  // argv), opened by the start-up.
  CommandLineDocuments.clear();
  for (int i = 1; i < argc; ++i) CommandLineDocuments << absoluteDocument(QByteArray(argv[i]));
  QTimer::singleShot(0, &app, [] {
    // Both start-up failures end the program at once, with a failure code;
    // leaving to download an update is an ordinary quit, and handing the
    // documents over to the running instance an ordinary end.
    const OpenOutcome outcome = Event_Open();
    if (outcome == OpenOutcome::EndedForDownload) {
      Module1::QuitApplication();
    } else if (outcome == OpenOutcome::EndedHandedOver) {
      QCoreApplication::exit(0);
    } else if (outcome != OpenOutcome::Running) {
      QCoreApplication::exit(1);
    }
  });
  const int exitCode = app.exec();
  // However the loop ended, the process is on its way out: a signal now
  // would only change how it ends.
  platform::SignalWatcher::ignoreFromNowOn();
  PresetFiles::_Release();
  MovieFiles::_Release();
  return exitCode;
}

App::OpenOutcome App::Event_Open() {
  using platform::FileRef;

  // 1.
  Module1::Product_ID = QStringLiteral("PLN100");

  // 2. Only one running instance.
  M = std::make_unique<platform::NamedMutex>(QStringLiteral("Plenova Mutex"));
  if (!M->tryLock()) {
    // A lock that could not be taken at all says nothing about another
    // instance: the operator is told which folder failed instead.
    if (M->state() == platform::NamedMutex::State::Unavailable) {
      platform::Dialogs::current().messageBox(
          kLockFolderMessage.arg(QDir::toNativeSeparators(M->folderPath())));
      return OpenOutcome::EndedLockUnavailable;
    }
    // Documents named to this start go to the instance that runs, as the
    // documents the system asks it to open; this start then ends silently.
    if (M->state() == platform::NamedMutex::State::HeldElsewhere &&
        !CommandLineDocuments.isEmpty() &&
        platform::DocumentChannel::send(documentSocketPath(), CommandLineDocuments,
                                        kHandOverTimeoutMs, launchStartupId()))
      return OpenOutcome::EndedHandedOver;
    platform::Dialogs::current().messageBox(kSecondInstanceMessage);
    return OpenOutcome::EndedSecondInstance;
  }
  listenForDocuments();

  // 3. The computer's name, exactly as the command prints it.
  const platform::ShellResult name = platform::Shell::run(platform::Shell::computerNameCommand());
  if (name.exitCode == 0) Module1::ComputerName = QString::fromUtf8(name.output);

  // 4. The temporary folder lives in a private per-user folder. An item of
  // its name that is a symbolic link or not ours is left alone and not used:
  // temporary movies written through it could land anywhere.
  const FileRef temporary =
      platform::UserFolders::privateTemporary().child(QStringLiteral("Plenova Client Temp"));
  if (!temporary.isNone() && temporary.exists() &&
      (temporary.isSymbolicLink() || !temporary.isOwnedByCurrentUser())) {
    Module1::TemporaryFolder = {};
  } else {
    Module1::TemporaryFolder = temporary;
    Module1::ClearTempFiles();
    if (!temporary.isNone() && !temporary.exists()) temporary.createFolder(0700);
  }

  // 5. The group names carry the short version without its dots, so only
  // clients and servers of one version meet.
  const QString version = QCoreApplication::applicationVersion().remove(QLatin1Char('.'));
  Module1::ServerNetworkGroup = QStringLiteral("Plenova_Server_") + version;
  Module1::ClientNetworkGroup = QStringLiteral("Plenova_Client_") + version;

  // 6. The message socket; it joins the client group, so step 5 comes first.
  Module1::kxNetwork = new kxEasyUDPSocket(QCoreApplication::instance());

  // 7. The support folder.
  Module1::SupportFiles =
      platform::UserFolders::applicationData().child(QStringLiteral("Plenova Client"));
  if (Module1::SupportFiles.exists() && !Module1::SupportFiles.isFolder())
    Module1::SupportFiles.deleteItem();
  createFolderWithParents(Module1::SupportFiles);
  ServerDigest::LoadSalt();  // its settings file lives in the support folder

  // 8. The filler movie, copied from the bundle when the support folder has none.
  Module1::fillerMovieFile = Module1::SupportFiles.child(QStringLiteral("KXBF.DLL"));
  if (!Module1::fillerMovieFile.exists()) {
    const FileRef source =
        platform::UserFolders::resourcesFolder().child(QStringLiteral("KXBF.DLL"));
    if (!source.exists()) {
      platform::Dialogs::current().messageBox(kMissingResourceMessage);
      return OpenOutcome::EndedMissingResource;
    }
    source.copyTo(Module1::fillerMovieFile);
  }

  // 9. The copy failed.
  if (!Module1::fillerMovieFile.exists()) {
    platform::Dialogs::current().messageBox(kMissingResourceMessage);
    return OpenOutcome::EndedMissingResource;
  }

  // 10. The display records; the first one creates the main window, whose
  // title needs the computer's name of step 3.
  InitializeRealMonitors();

  // 11.
  MainWindow::instance()->show();

  // 12. The arrangement of the last run; a bad file shows its message and
  // the start-up goes on.
  const FileRef lastSettings = Module1::SupportFiles.child(QStringLiteral("LastSettings"));
  if (lastSettings.exists()) Module1::LoadPreset(lastSettings);
  // The documents this start was given override it, and they must not wait
  // for the update check, which may wait long for its server. Documents that
  // later starts handed over meanwhile come after them.
  for (const QByteArray& document : std::exchange(CommandLineDocuments, {}))
    openNamedDocument(document);
  AcceptHandedOverDocuments();

  // 13. The update check; the main window stays usable while it waits.
  if (VersionCheckModule::CheckForUpdate() == VersionCheckModule::CheckOutcome::QuitRequested)
    return OpenOutcome::EndedForDownload;
  return OpenOutcome::Running;
}

bool App::event(QEvent* e) {
  // Ours is the whole quit: the toolkit's would ask every window to close
  // and stop at the first that refuses.
  if (e->type() == QEvent::Quit) {
    Module1::QuitApplication();
    e->accept();
    return true;
  }
  return QApplication::event(e);
}

void App::Event_Close() {
  Module1::ClearTempFiles();
}

void App::Event_OpenDocument(const platform::FileRef& item) {
  // The reader passes over a missing file in silence, which suits the last
  // run's arrangement; a document the operator opened says why nothing
  // happened.
  if (item.isNone() || !item.exists()) return Presets::ReportOpenFailure();
  Module1::LoadPreset(item);
}

void App::AcceptHandedOverDocuments() {
  handedOver().accepting = true;
  openHandedOverDocuments();
}

void App::InitializeRealMonitors() {
  Module1::InitialScreenCount = platform::Screens::count();
  qint32 right = 0;
  qint32 bottom = 0;
  for (int i = 0; i <= Module1::InitialScreenCount - 1; ++i) {
    const QRect screen = platform::Screens::rect(i);
    auto* t = new kxMonitorSelector();
    t->DisplayNumber = i;
    t->RealWidth = screen.width();
    t->RealHeight = screen.height();
    t->RealLeft = screen.left();
    t->RealTop = screen.top();
    t->resize(256, 256);
    t->setVisible(false);
    Module1::TheDisplayArray.append(t);
    Module1::TheDisplayArray[i]->setParent(MainWindow::instance()->ContentArea());
    Module1::TheDisplayArray[i]->move(0, 0);
    if (screen.left() < Module1::BackgroundLeft) Module1::BackgroundLeft = screen.left();
    if (screen.top() < Module1::BackgroundTop) Module1::BackgroundTop = screen.top();
    if (right < screen.left() + screen.width()) right = screen.left() + screen.width();
    if (bottom < screen.top() + screen.height()) bottom = screen.top() + screen.height();
    platform::yieldPoint();
  }
  Module1::BackgroundWidth = right - Module1::BackgroundLeft;
  Module1::BackgroundHeight = bottom - Module1::BackgroundTop;
}
