/*
 * Sets up the program's start-up state for presentation tests and takes it down again.
 * startProgram resets Module1's globals, makes a fresh temporary folder, picks a filler movie, and
 * takes the display records that App::InitializeRealMonitors leaves in Module1::TheDisplayArray.
 * chooseVideo then sets each display's movie and sound. tearDownPresentation closes any
 * presentation, shows the cursor, hides the main window and runs deferred deletes; startProgram
 * and the destructor call it before deleting the display records.
 */
#include "presentation/PresentationFixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include "core/App.h"
#include "core/Module1.h"
#include "core/kxMonitorSelector.h"
#include "platform/Cursor.h"
#include "platform/Keys.h"
#include "platform/media/MoviePlayer.h"
#include "presentation/winBackground.h"
#include "support/TestEnv.h"
#include "ui/MainWindow.h"

namespace presentationtest {

void processDeferredDeletes() {
  // Deferred deletes are sent, then pending events are processed, then deferred deletes are sent
  // again, so objects scheduled for deletion by handlers run in between are deleted too.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

Fixture::Fixture() {
  media::MoviePlayer::setSoundEnabledForAll(false);
  platform::Keys::install();
}

Fixture::~Fixture() {
  tearDownPresentation();
  qDeleteAll(displays_);
}

QString Fixture::scratchPath(const QString& name) const {
  return scratch_.filePath(name);
}

QString Fixture::movie(const QString& name, const testmedia::Spec& spec) {
  const QString path = scratch_.filePath(name);
  // A movie already generated under this name is reused, whatever spec is passed now.
  if (!QFile::exists(path)) {
    testmedia::generate(path, spec);
  }
  return path;
}

void Fixture::startProgram() {
  tearDownPresentation();
  qDeleteAll(displays_);
  displays_.clear();
  Module1::ResetToStartValues();

  const QString temporary = scratch_.filePath(QStringLiteral("Plenova Client Temp"));
  // Removing and recreating the folder leaves temporaryFiles() listing only files made since this
  // start.
  QDir(temporary).removeRecursively();
  QDir().mkpath(temporary);
  Module1::TemporaryFolder = platform::FileRef::fromAbsolutePath(temporary);
  // The bundle's filler movie as the build tree holds it; a generated 1 fps
  // movie where the tree has none (a benchmark run from elsewhere).
  const QString bundled = testenv::binaryDir() + QStringLiteral("/Resources/KXBF.DLL");
  Module1::fillerMovieFile = platform::FileRef::fromAbsolutePath(
      !testenv::binaryDir().isEmpty() && QFile::exists(bundled)
          ? bundled
          : movie(QStringLiteral("filler.mp4"),
                  {.width = 64, .height = 36, .fps = 1.0, .seconds = 2.0}));

  // The records as start-up makes them, one per screen, with the bounding box.
  App::InitializeRealMonitors();
  displays_ = Module1::TheDisplayArray;
}

void Fixture::tearDownPresentation() {
  if (Module1::ThePresentation) {
    Module1::ThePresentation->close();
    Module1::ThePresentation.clear();
  }
  if (platform::Cursor::isHidden()) {
    platform::Cursor::show();
  }
  Module1::CursorVisible = true;
  if (MainWindow::exists()) {
    MainWindow::instance()->hide();
  }
  processDeferredDeletes();
}

kxMonitorSelector* Fixture::display(int i) const {
  // value() gives null for an index out of range rather than failing.
  return displays_.value(i);
}

void Fixture::chooseVideo(int i, const QString& path, bool audio) {
  // Unlike display(), this indexes directly, so i must be a valid display index.
  displays_[i]->SelectedMovie = platform::FileRef::fromAbsolutePath(path);
  displays_[i]->Audio = audio;
}

QStringList Fixture::temporaryFiles() const {
  return QDir(Module1::TemporaryFolder.absolutePath())
      .entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace presentationtest
