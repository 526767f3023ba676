// The program's shared state: one set of global properties that every
// subsystem reads and writes directly by name, plus the shared routines.
// Event-loop thread only; nothing here is locked.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>

#include "platform/FileRef.h"

class kxMonitorSelector;
class kxEasyUDPSocket;
class ServerConnectionWindow;
class winWaiting;
class winBackground;

namespace Module1 {

// Environment, set once during start-up.
inline QString Product_ID;
inline QString ComputerName = QStringLiteral("DEFAULT_SERVER");
inline platform::FileRef TemporaryFolder;  // "Plenova Client Temp"; none until start-up
inline platform::FileRef SupportFiles;     // "Plenova Client" in the application-data folder
inline platform::FileRef fillerMovieFile;  // "KXBF.DLL" in SupportFiles
inline QString ServerNetworkGroup;
inline QString ClientNetworkGroup;
inline QPointer<kxEasyUDPSocket> kxNetwork;  // the one UDP socket; parented to the application

// Displays, set once during start-up.
inline qint32 InitialScreenCount = 0;
inline QList<kxMonitorSelector*> TheDisplayArray;  // tiles, owned by the main window
inline qint32 BackgroundLeft = 0;                  // desktop bounding box, global pixels
inline qint32 BackgroundTop = 0;
inline qint32 BackgroundWidth = 0;
inline qint32 BackgroundHeight = 0;

// The operator's arrangement.
inline qint32 VideoMode = 0;   // 0 Standard, 1 Mirrored, 2 Spanned
inline qint32 OffsetLeft = 0;  // pixels beyond the desktop's edges (Spanned only)
inline qint32 OffsetTop = 0;
inline qint32 OffsetRight = 0;
inline qint32 OffsetBottom = 0;
inline double CustomDuration = 60.0;

// Open windows; each reference is cleared when its window closes.
inline QPointer<ServerConnectionWindow> TheServerConnectionWindow;
inline QPointer<winWaiting> TheWaitingWindow;
inline QPointer<winBackground> ThePresentation;
inline bool CursorVisible = true;

// Server link.
inline QString TheConnectedServer = QStringLiteral("0.0.0.0");
inline double LastRequest = 0.0;   // microsecond clock at the last time request
inline double LastResponse = 0.0;  // microsecond clock at the last reply or stop
inline qint32 ResyncCount = 0;
inline qint32 DeSynced = 0;
inline constexpr qint32 ResyncMax = 1;
inline constexpr bool SyncContinuously = true;
inline constexpr bool CopyMovieData = false;

// Puts every property back to its start value (the program does this once,
// before anything else runs; tests do it between cases).
void ResetToStartValues();

// Routines, each defined by the subsystem that owns it.
void ClearTempFiles();  // core
// Every way out of the running program: the main window closes, shown or
// hidden, and so keeps the arrangement in "LastSettings"; then every event
// loop ends, those of open dialogs too, and the program with code 0, whatever
// window is open. From its start on, further requests to end the process
// (signals) change nothing.
void QuitApplication();                          // core
void SavePreset(const platform::FileRef& file);  // core: presets
void LoadPreset(const platform::FileRef& file);  // core: presets
void ShowSavePresetDialog();                     // core: presets
void ShowOpenPresetDialog();                     // core: presets
void StartPlayers(double D);                     // presentation
void ClosePresentation();                        // presentation
QString FennickHash(const QString& text);        // link
QString ConvertToHex(const QByteArray& bytes);   // link
void RequestTimeFromServer();                    // link

}  // namespace Module1
