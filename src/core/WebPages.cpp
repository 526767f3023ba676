/*
 * Opens a configured page in the desktop's browser, either at once or waiting for the outcome. On
 * failure it shows a message naming the address.
 */
#include "core/WebPages.h"

#include "platform/Dialogs.h"
#include "platform/OpenUrl.h"

namespace WebPages {

QString CannotOpenMessage(const QString& address) {
  return QStringLiteral("The page %1 could not be opened. Copy its address into a web browser.")
      .arg(address);
}

void Open(WebPage page) {
  const QString address = WebAddresses::Address(page);
  // The address is captured by value because the callback may run after Open has returned.
  platform::openUrl(address, [address](platform::OpenUrlOutcome outcome) {
    if (outcome == platform::OpenUrlOutcome::Failed)
      platform::Dialogs::current().messageBox(CannotOpenMessage(address));
  });
}

bool OpenAndWait(WebPage page) {
  const QString address = WebAddresses::Address(page);
  // Any outcome other than Opened counts as a failure here, whereas Open reports only Failed.
  if (platform::openUrlAndWait(address) == platform::OpenUrlOutcome::Opened) return true;
  platform::Dialogs::current().messageBox(CannotOpenMessage(address));
  return false;
}

}  // namespace WebPages
