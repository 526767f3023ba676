// The digest that a server sends with its name, and the salt it is made
// with. The salt is shared with the servers and is a key, so it comes from
// the program's settings rather than the code: the environment variable
// PLENOVA_SYNC_SALT, else the key sync/salt of "settings.ini" in the support
// folder, else the built-in default. It is never logged or shown.
// Any thread (reads only).
#pragma once

#include <QByteArray>
#include <QString>

namespace ServerDigest {

inline constexpr char kDefaultSalt[] = "Pl3n0va-Sync-Salt19";
inline constexpr char kSaltEnvironmentVariable[] = "PLENOVA_SYNC_SALT";
inline constexpr char kSaltSettingsKey[] = "sync/salt";

// The salt in force now (read afresh at each call: the settings may change
// while the program runs, and a digest is checked at most a few times a second).
QByteArray Salt();

// Whether a digest text that a server sent matches the one we compute.
// Letter case is ignored (servers may write A-F).
bool Matches(const QString& expectedDigest, const QString& receivedDigest);

}  // namespace ServerDigest
