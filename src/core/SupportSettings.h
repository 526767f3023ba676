// The operator's optional settings file "settings.ini" in the support folder:
// what an installation configures (the sync salt, the web addresses, the
// version server). Each value is read afresh at every call, so an edit takes
// effect without a restart. Event-loop thread only (reads Module1).
#pragma once

#include <QString>

namespace SupportSettings {

inline constexpr char kFileName[] = "settings.ini";

// The value of key ("group/name") in the settings file, or fallback when the
// support folder is not known yet, the file is absent or unreadable, or the
// key is missing or empty.
QString Value(const QString& key, const QString& fallback = QString());

}  // namespace SupportSettings
