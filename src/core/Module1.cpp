#include "core/Module1.h"

#include <QApplication>
#include <QList>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include "platform/CooperativeThread.h"
#include "platform/SignalWatcher.h"
#include "ui/MainWindow.h"

namespace Module1 {

void ResetToStartValues() {
  Product_ID.clear();
  ComputerName = QStringLiteral("DEFAULT_SERVER");
  TemporaryFolder = {};
  SupportFiles = {};
  fillerMovieFile = {};
  ServerNetworkGroup.clear();
  ClientNetworkGroup.clear();
  kxNetwork.clear();
  InitialScreenCount = 0;
  TheDisplayArray.clear();
  BackgroundLeft = BackgroundTop = BackgroundWidth = BackgroundHeight = 0;
  VideoMode = 0;
  OffsetLeft = OffsetTop = OffsetRight = OffsetBottom = 0;
  CustomDuration = 60.0;
  TheServerConnectionWindow.clear();
  TheWaitingWindow.clear();
  ThePresentation.clear();
  CursorVisible = true;
  TheConnectedServer = QStringLiteral("0.0.0.0");
  LastRequest = LastResponse = 0.0;
  ResyncCount = DeSynced = 0;
}

}  // namespace Module1

namespace Module1 {

void ClearTempFiles() {
  const platform::FileRef folder = TemporaryFolder;
  if (folder.isNone() || !folder.exists() || !folder.isFolder()) return;
  // Only our own real folder is ever emptied: a link could lead the deletions
  // anywhere, and another user's folder is not ours to empty.
  if (folder.isSymbolicLink() || !folder.isOwnedByCurrentUser()) return;
  int count = folder.itemCount();
  while (count > 0) {
    folder.item(1).deleteItem();
    platform::yieldPoint();
    // An item that cannot be deleted (a sub-folder that is not empty, say)
    // leaves the count as it was; trying it again would never end.
    const int after = folder.itemCount();
    if (after >= count) break;
    count = after;
  }
}

void QuitApplication() {
  // The main window's close comes back here, and so may a second request
  // while the save shows its message: the first one does it all.
  static bool quitting = false;
  if (quitting) return;
  quitting = true;
  // A session manager that repeats its SIGTERM while we save must not turn
  // this end into a killed one.
  platform::SignalWatcher::ignoreFromNowOn();
  // An open menu holds the keyboard and the mouse; the save's message, if it
  // has one, must be answerable.
  while (QWidget* popup = QApplication::activePopupWidget()) {
    if (!popup->close()) break;
  }
  // Closing the main window is what keeps the arrangement in "LastSettings",
  // whether it is shown or hidden behind a presentation or the waiting
  // window.
  if (MainWindow::exists()) MainWindow::instance()->close();
  // The other windows close as at any quit, so that what they run (a
  // presentation's players and sync thread, the waiting window's requests)
  // ends with them. One that refuses (the server selection sheet) stays
  // open until the end; it holds nothing up.
  QList<QPointer<QWidget>> windows;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible()) windows.append(window);
  for (const QPointer<QWidget>& window : std::as_const(windows))
    if (window && window->isVisible()) window->close();
  // Every loop ends, the modal ones too: a sheet that refuses to close (the
  // server selection), a dialog or a message box waiting for an answer keeps
  // nothing running. The toolkit's own quit would ask each window to close
  // and give up at the first refusal.
  if (QCoreApplication::instance() && QCoreApplication::instance()->thread()->loopLevel() > 0) {
    QCoreApplication::exit(0);
    return;
  }
  // No event loop runs (a test driving the windows directly): there was
  // nothing to end, and a later quit is a quit again.
  quitting = false;
}

}  // namespace Module1
