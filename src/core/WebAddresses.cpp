/*
 * Maps each web page to its settings key and built-in address, and lets the settings file override
 * a page's address or the version server. Key and DefaultAddress both read one table, and Address
 * combines them through SupportSettings.
 */
#include "core/WebAddresses.h"

#include "core/SupportSettings.h"

namespace WebAddresses {

namespace {

struct PageEntry {
  const char* key;
  const char* fallback;
};

// Both strings of a page come from one switch, so a page's key and its default always stay paired.
PageEntry entry(WebPage page) {
  switch (page) {
    case WebPage::Documentation:
      return {"web/documentation", "https://www.plenova.invalid/documentation/"};
    case WebPage::Homepage:
      return {"web/homepage", "https://www.plenova.invalid/"};
    case WebPage::PlenovaTwitter:
      return {"web/plenova-twitter", "https://twitter.plenova.invalid/"};
    case WebPage::PlenovaFacebook:
      return {"web/plenova-facebook", "https://facebook.plenova.invalid/"};
    case WebPage::FennickTwitter:
      return {"web/fennick-twitter", "https://twitter.fennick.invalid/"};
    case WebPage::FennickFacebook:
      return {"web/fennick-facebook", "https://facebook.fennick.invalid/"};
    case WebPage::Support:
      return {"web/support", "https://support.fennick.invalid/"};
  }
  // Reached only for a value outside the enumeration; the key and default are then both empty.
  return {"", ""};
}

}  // namespace

QString Key(WebPage page) {
  return QString::fromLatin1(entry(page).key);
}

QString DefaultAddress(WebPage page) {
  return QString::fromLatin1(entry(page).fallback);
}

// Read afresh on each call, so an edited address takes effect the next time a page is opened.
QString Address(WebPage page) {
  return SupportSettings::Value(Key(page), DefaultAddress(page));
}

QString UpdateServer() {
  return SupportSettings::Value(QString::fromLatin1(kUpdateServerKey),
                                QString::fromLatin1(kDefaultUpdateServer));
}

}  // namespace WebAddresses
