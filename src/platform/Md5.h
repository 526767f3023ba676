// The MD5 message digest (RFC 1321) of a byte string. Any thread.
#pragma once

#include <QByteArray>

namespace platform {

// The 16 digest bytes, raw.
QByteArray md5(const QByteArray& bytes);

}  // namespace platform
