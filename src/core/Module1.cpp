#include "core/Module1.h"

#include <QCoreApplication>

#include "platform/CooperativeThread.h"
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
  // The main window's close quits as well and comes back here; so may a
  // second request (a signal during the save): one pass does it all.
  static bool quitting = false;
  if (quitting) return;
  quitting = true;
  // Closing the main window is what keeps the arrangement in "LastSettings",
  // and the application's quit closes it whether it is shown or hidden
  // behind a presentation or the waiting window. The toolkit's own quit
  // closes only the windows on screen.
  if (MainWindow::exists()) MainWindow::instance()->close();
  QCoreApplication::quit();
  quitting = false;
}

}  // namespace Module1
