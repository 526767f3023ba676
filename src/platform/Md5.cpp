/*
 * Returns QCryptographicHash's raw 16-byte MD5 digest of the bytes.
 */
#include "platform/Md5.h"

#include <QCryptographicHash>

namespace platform {

QByteArray md5(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
}

}  // namespace platform
