// Opening an address in the default web browser, without waiting for it.
// Event-loop thread only.
#pragma once

#include <QString>

namespace platform {

void openUrl(const QString& url);

}  // namespace platform
