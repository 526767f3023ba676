/*
 * Looks up one key of the optional INI file in the support folder, opening the file anew on each
 * call.
 */
#include "core/SupportSettings.h"

#include <QSettings>

#include "core/Module1.h"

namespace SupportSettings {

QString Value(const QString& key, const QString& fallback) {
  if (Module1::SupportFiles.isNone()) return fallback;
  const platform::FileRef file = Module1::SupportFiles.child(QString::fromLatin1(kFileName));
  if (!file.exists()) return fallback;
  QSettings settings(file.absolutePath(), QSettings::IniFormat);
  const QString value = settings.value(key).toString();
  // A key written with no value counts as unset and gives the fallback.
  return value.isEmpty() ? fallback : value;
}

}  // namespace SupportSettings
