// The update check at the end of the start-up: asks the version server for
// the newest version number and, when it is above both the running version
// and the version the operator chose to skip, offers to download it, to
// remind later or to skip it ("LastVersionCheck" in the support folder).
// A failed request offers nothing and says nothing. Event-loop thread only.
#pragma once

#include <QString>
#include <chrono>

namespace VersionCheckModule {

enum class CheckOutcome {
  Running,        // the program goes on
  QuitRequested,  // "Download...": the home page was opened, the program ends
};

inline constexpr std::chrono::seconds kStandstillTimeout{30};
// Bounds the server's answer and the "LastVersionCheck" line alike.
inline constexpr qsizetype kMaxAnswerBytes = 64 * 1024;
inline constexpr char kLastVersionCheckName[] = "LastVersionCheck";
inline constexpr char kVersionPath[] = "/get_version.php";

// Posts the product identifier, waits for the answer (the event loop keeps
// running) and shows the offer when a newer version is reported.
CheckOutcome CheckForUpdate();

// The number at the start of a text, as a decimal; a text that does not begin
// with a number, and one that reads as infinite or not a number, is 0.
double ReadNumber(const QString& text);

// Tests shorten the standstill wait; zero restores kStandstillTimeout.
void SetStandstillTimeoutForTests(std::chrono::milliseconds timeout);

}  // namespace VersionCheckModule
