// The digest that a server sends with its name, and the salt it is made
// with. The salt is shared with the servers and is a key, so it comes from
// the program's settings rather than the code: the environment variable
// PLENOVA_SYNC_SALT, else the key sync/salt of "settings.ini" in the support
// folder, else the built-in default. It is never logged or shown.
// The setting is read once, at start-up (LoadSalt), not for every
// announcement: a flood of announcements must not become a flood of file
// reads. Event-loop thread only.
#pragma once

#include <QByteArray>
#include <QString>

namespace ServerDigest {

inline constexpr char kDefaultSalt[] = "Pl3n0va-Sync-Salt19";
inline constexpr char kSaltEnvironmentVariable[] = "PLENOVA_SYNC_SALT";
inline constexpr char kSaltSettingsKey[] = "sync/salt";

// Reads the salt setting; start-up calls it once the support folder is known.
void LoadSalt();
// The salt read by the last LoadSalt (read then, if never read before).
QByteArray Salt();

// Whether a digest text that a server sent matches the one we compute.
// Letter case is ignored (servers may write A-F).
bool Matches(const QString& expectedDigest, const QString& receivedDigest);

}  // namespace ServerDigest

namespace Module1 {
// The digest of a text as the bytes that came over the wire (a server's name
// is digested as sent, whatever its encoding). Beside FennickHash(QString),
// which digests the text's UTF-8 bytes.
QString FennickHash(const QByteArray& bytes);
}  // namespace Module1
