// Opening the program's web pages (the Help menu's pages and the update
// offer's home page). A page that the desktop cannot open is named to the
// operator in a message, so that its address can be copied into a browser
// by hand. Event-loop thread only.
#pragma once

#include <QString>

#include "core/WebAddresses.h"

namespace WebPages {

// "The page <address> could not be opened. ..."
QString CannotOpenMessage(const QString& address);

// Starts opening the page and returns at once; the message follows later if
// the page could not be opened.
void Open(WebPage page);

// Opens the page and waits for the outcome (the event loop keeps running).
// False, after the message, when the page could not be opened.
bool OpenAndWait(WebPage page);

}  // namespace WebPages
