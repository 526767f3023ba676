// The application object: brings the program up (the start-up of
// Event_Open) and down (Event_Close), holds the single-instance lock and
// creates the display records. One instance per process; event-loop thread
// only. The start-up operations are static so that tests can run them inside
// a test's own application object.
#pragma once

#include <QApplication>
#include <QByteArrayList>
#include <memory>

#include "platform/FileRef.h"
#include "platform/NamedMutex.h"

class App : public QApplication {
  Q_OBJECT
 public:
  // How the start-up ended: the program runs on, or it must end now.
  enum class OpenOutcome {
    Running,
    EndedSecondInstance,
    EndedLockUnavailable,
    EndedMissingResource,
    EndedForDownload,  // the update offer's "Download...": an ordinary end
    EndedHandedOver,   // a second start gave its documents to the running one
  };

  App(int& argc, char** argv);

  // The program: start values, file types, the application object, then the
  // event loop, whose first event is Event_Open. Returns the exit code.
  static int run(int argc, char** argv);

  // The start-up. Shows its failure message (through platform::Dialogs)
  // before it returns an ending outcome; the caller then quits.
  static OpenOutcome Event_Open();
  // The application quits: the temporary folder is emptied.
  static void Event_Close();
  // The operating system asks the program to open a file (on this platform:
  // a file named on the command line of this start, or of a later start
  // while this one runs). Whatever its type, it goes to the preset reader,
  // which reports a file it cannot use; a file that is not there, or none
  // (a name that cannot be looked up), gets the reader's message too.
  static void Event_OpenDocument(const platform::FileRef& item);
  // From now on documents handed over by later starts of the program are
  // opened as they come; the ones that came during the start-up are opened
  // now. Called once the start-up has opened its own documents.
  static void AcceptHandedOverDocuments();
  // One display record per attached screen, and the desktop bounding box.
  static void InitializeRealMonitors();

  // The single-instance lock "Plenova Mutex"; held until the program ends.
  static inline std::unique_ptr<platform::NamedMutex> M;

  // The documents named on this process's command line, as absolute paths
  // in the file system's bytes (resolved against the working directory it
  // was started in). While
  // another instance runs they are handed to it; otherwise the start-up
  // opens them right after the last run's arrangement, which they override,
  // and before the update check.
  static inline QByteArrayList CommandLineDocuments;

 protected:
  // A quit that the toolkit raises by itself (the session manager ending the
  // session) takes the program's own way out, Module1::QuitApplication, and
  // nothing else.
  bool event(QEvent* e) override;
};
