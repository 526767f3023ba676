#include "platform/OpenUrl.h"

#include <QDesktopServices>
#include <QUrl>

namespace platform {

void openUrl(const QString& url) {
  QDesktopServices::openUrl(QUrl(url));
}

}  // namespace platform
