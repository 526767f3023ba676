// Opening an address in the desktop's web browser. The desktop's opener
// (xdg-open) is run and watched for a short while, so that an address that
// cannot be opened (no browser configured, no opener) is reported to the
// caller instead of vanishing into the opener's error output.
// Event-loop thread only.
#pragma once

#include <QString>
#include <chrono>
#include <functional>

namespace platform {

enum class OpenUrlOutcome { Opened, Failed };

// How long the opener is watched. An opener that is still running then is
// taken to have started the browser and to be waiting for it; it is left to
// run, also beyond the end of the program.
inline constexpr std::chrono::milliseconds kOpenerWatchMs{3000};

// Starts opening the address and returns at once. `done`, if given, runs
// later from the event loop with the outcome: an opener that ends with 0 or
// is still running after kOpenerWatchMs opened it; one that cannot be
// started or ends otherwise did not.
void openUrl(const QString& url, std::function<void(OpenUrlOutcome)> done = {});

// The same, waiting for the outcome while the event loop keeps running.
OpenUrlOutcome openUrlAndWait(const QString& url);

}  // namespace platform
