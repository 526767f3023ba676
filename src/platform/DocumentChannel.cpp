#include "platform/DocumentChannel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include "platform/UserFolders.h"

namespace platform {

namespace {

constexpr char kMagic[] = "PNVD";
constexpr qsizetype kHeaderBytes = 8;  // the magic, then the payload's length
constexpr char kAck = 0x06;
// Between two tries to reach a listener that is not there yet.
constexpr int kRetryMs = 100;

bool isInPrivateFolder(const QString& socketPath) {
  return UserFolders::isPrivateFolder(QFileInfo(socketPath).absolutePath());
}

// The folder already keeps other users out; the peer's credentials also keep
// out whoever could enter it anyway.
bool isFromThisUser(const QLocalSocket& socket) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer,
                      &size) == 0 &&
         peer.uid == ::geteuid();
}

QByteArray frame(const QByteArray& payload) {
  QByteArray request(kMagic, 4);
  char length[4];
  qToBigEndian(static_cast<quint32>(payload.size()), length);
  request.append(length, 4);
  return request + payload;
}

// The paths of a payload, or none when it is not a list of absolute paths
// in UTF-8, each ended by a NUL byte.
std::optional<QStringList> pathsOf(const QByteArray& payload) {
  if (payload.isEmpty() || !payload.endsWith('\0')) return std::nullopt;
  QStringList paths;
  for (const QByteArray& bytes : payload.chopped(1).split('\0')) {
    if (!bytes.startsWith('/')) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString path = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    paths << path;
  }
  return paths;
}

// The payloads for the paths, none larger than one request may carry.
std::optional<std::vector<QByteArray>> payloadsFor(const QStringList& paths) {
  std::vector<QByteArray> payloads;
  QByteArray payload;
  for (const QString& path : paths) {
    if (!QDir::isAbsolutePath(path)) return std::nullopt;
    const QByteArray bytes = path.toUtf8() + '\0';
    if (bytes.size() > DocumentChannel::kMaxPayloadBytes) return std::nullopt;
    if (payload.size() + bytes.size() > DocumentChannel::kMaxPayloadBytes) {
      payloads.push_back(payload);
      payload.clear();
    }
    payload += bytes;
  }
  if (!payload.isEmpty()) payloads.push_back(payload);
  return payloads;
}

int remainingMs(const QDeadlineTimer& deadline) {
  return static_cast<int>(deadline.remainingTime());
}

// One request, one connection; a listener that is not there yet (an
// instance between taking the lock and listening) is tried again.
bool sendRequest(const QString& socketPath, const QByteArray& request,
                 const QDeadlineTimer& deadline) {
  auto socket = std::make_unique<QLocalSocket>();
  for (;;) {
    socket->connectToServer(socketPath);
    if (socket->waitForConnected(remainingMs(deadline))) break;
    if (deadline.hasExpired()) return false;
    QThread::msleep(static_cast<unsigned long>(std::min(kRetryMs, remainingMs(deadline))));
    if (deadline.hasExpired()) return false;
    socket = std::make_unique<QLocalSocket>();
  }
  socket->write(request);
  while (socket->bytesToWrite() > 0)
    if (!socket->waitForBytesWritten(remainingMs(deadline))) return false;
  while (socket->bytesAvailable() < 1)
    if (!socket->waitForReadyRead(remainingMs(deadline))) return false;
  char answer = 0;
  return socket->getChar(&answer) && answer == kAck;
}

// What one connection has sent so far; done once it was answered or dropped.
struct Request {
  QByteArray bytes;
  bool done = false;
};

void drop(QLocalSocket* socket, Request& request) {
  request.done = true;
  socket->abort();
  socket->deleteLater();
}

}  // namespace

DocumentChannel::DocumentChannel(QObject* parent) : QObject(parent) {
  connect(&server_, &QLocalServer::newConnection, this, &DocumentChannel::acceptConnections);
}

DocumentChannel::~DocumentChannel() = default;

bool DocumentChannel::listen(const QString& socketPath) {
  server_.close();
  if (!isInPrivateFolder(socketPath)) return false;
  QLocalServer::removeServer(socketPath);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  return server_.listen(socketPath);
}

bool DocumentChannel::send(const QString& socketPath, const QStringList& paths, int timeoutMs) {
  if (!isInPrivateFolder(socketPath)) return false;
  const std::optional<std::vector<QByteArray>> payloads = payloadsFor(paths);
  if (!payloads || payloads->empty()) return false;
  const QDeadlineTimer deadline(timeoutMs);
  for (const QByteArray& payload : *payloads)
    if (!sendRequest(socketPath, frame(payload), deadline)) return false;
  return true;
}

void DocumentChannel::acceptConnections() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    auto request = std::make_shared<Request>();
    if (!isFromThisUser(*socket)) {
      drop(socket, *request);
      continue;
    }
    // A request never needs more than this in the buffer; a flood waits in
    // the kernel until it is dropped.
    socket->setReadBufferSize(kHeaderBytes + kMaxPayloadBytes + 1);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kConnectionLimitMs, socket, [socket, request] {
      if (!request->done) drop(socket, *request);
    });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, request] {
      if (request->done) return;
      request->bytes += socket->readAll();
      if (request->bytes.size() < kHeaderBytes) return;
      const quint32 length = qFromBigEndian<quint32>(request->bytes.constData() + 4);
      if (!request->bytes.startsWith(kMagic) || length > kMaxPayloadBytes ||
          request->bytes.size() > kHeaderBytes + qsizetype(length)) {
        drop(socket, *request);
        return;
      }
      if (request->bytes.size() < kHeaderBytes + qsizetype(length)) return;
      const std::optional<QStringList> paths = pathsOf(request->bytes.mid(kHeaderBytes));
      if (!paths) {
        drop(socket, *request);
        return;
      }
      request->done = true;
      request->bytes.clear();
      socket->write(&kAck, 1);
      socket->disconnectFromServer();
      // The receiver may open dialogs; the socket's handling ends first.
      QMetaObject::invokeMethod(
          this, [this, documents = *paths] { emit documentsReceived(documents); },
          Qt::QueuedConnection);
    });
  }
}

}  // namespace platform
