/*
 * Computes the digest that a server's announcement is checked against, and compares it with the
 * digest the server sent, ignoring case. The digest is the MD5 of the name's bytes followed by the
 * salt, written as lowercase hex. The salt is read once into a function-local static by LoadSalt,
 * and later calls reuse it; Salt reads it on first use if start-up has not.
 */
#include "link/ServerDigest.h"

#include "core/Module1.h"
#include "core/SupportSettings.h"
#include "platform/Md5.h"

namespace ServerDigest {

namespace {

QByteArray& loadedSalt() {
  static QByteArray salt;
  return salt;
}

QByteArray readSalt() {
  const QByteArray fromEnvironment = qgetenv(kSaltEnvironmentVariable);
  if (!fromEnvironment.isEmpty()) return fromEnvironment;
  const QByteArray fromFile =
      SupportSettings::Value(QString::fromLatin1(kSaltSettingsKey)).toUtf8();
  if (!fromFile.isEmpty()) return fromFile;
  return QByteArray(kDefaultSalt);
}

}  // namespace

void LoadSalt() {
  loadedSalt() = readSalt();
}

QByteArray Salt() {
  if (loadedSalt().isEmpty()) LoadSalt();
  return loadedSalt();
}

bool Matches(const QString& expectedDigest, const QString& receivedDigest) {
  return expectedDigest.compare(receivedDigest, Qt::CaseInsensitive) == 0;
}

}  // namespace ServerDigest

namespace Module1 {

QString FennickHash(const QString& text) {
  return FennickHash(text.toUtf8());
}

QString FennickHash(const QByteArray& bytes) {
  return ConvertToHex(platform::md5(bytes + ServerDigest::Salt()));
}

// E.g. bytes 0A 05 give "a05": the first byte stays at one digit, and every later byte is padded
// to two.
QString ConvertToHex(const QByteArray& bytes) {
  QString result;
  result.reserve(bytes.size() * 2);
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const QString digits = QString::number(static_cast<quint8>(bytes[i]), 16);
    // The first byte goes unpadded: servers write it the same way, so a
    // first byte below 16 gives a 31-character digest on both sides.
    if (i > 0 && digits.size() == 1) result += QLatin1Char('0');
    result += digits;
  }
  return result;
}

}  // namespace Module1
