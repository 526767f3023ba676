#include "core/Module1.h"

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
