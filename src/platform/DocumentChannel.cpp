#include "platform/DocumentChannel.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include "platform/UserFolders.h"

namespace platform {

namespace {

constexpr char kMagic[] = "PNVD";
constexpr char kStartupMagic[] = "PNVS";  // the frame of the startup notification id
constexpr qsizetype kHeaderBytes = 8;     // the magic, then the payload's length
constexpr char kAck = 0x06;
// Between two tries to reach a listener that is not there yet or that
// closed the connection untaken.
constexpr int kRetryMs = 100;
// After an accept that failed for want of a descriptor or memory.
constexpr int kAcceptRetryMs = 100;
constexpr int kListenBacklog = 64;
constexpr int kAcceptsPerPass = 64;

bool isInPrivateFolder(const QString& socketPath) {
  return UserFolders::isPrivateFolder(QFileInfo(socketPath).absolutePath());
}

std::optional<sockaddr_un> addressOf(const QString& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray path = QFile::encodeName(socketPath);
  if (path.isEmpty() || path.size() >= qsizetype(sizeof address.sun_path)) return std::nullopt;
  std::copy(path.begin(), path.end(), address.sun_path);
  return address;
}

// The folder already keeps other users out; the peer's credentials also keep
// out whoever could enter it anyway.
bool isFromThisUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

void appendFrame(QByteArray& request, const QByteArray& payload, const char* magic = kMagic) {
  char length[4];
  qToBigEndian(static_cast<quint32>(payload.size()), length);
  request.append(magic, 4).append(length, 4).append(payload);
}

// An id as launchers make them: it ends up quoted in a message to the
// desktop, where control bytes have no business.
bool isCarriableStartupId(const QByteArray& id) {
  return !id.isEmpty() && id.size() <= DocumentChannel::kMaxStartupIdBytes &&
         std::none_of(id.begin(), id.end(), [](char c) {
           const auto byte = static_cast<unsigned char>(c);
           return byte < 0x20 || byte == 0x7f;
         });
}

// The frames for the paths, none larger than one frame may carry, after the
// startup id's frame when there is an id; none when a path is not absolute
// or the whole is more than one request may carry.
std::optional<QByteArray> requestFor(const QByteArrayList& paths, const QByteArray& startupId) {
  QByteArray request;
  if (!startupId.isEmpty()) appendFrame(request, startupId, kStartupMagic);
  QByteArray payload;
  qsizetype total = 0;
  for (const QByteArray& path : paths) {
    if (!path.startsWith('/') || path.contains('\0')) return std::nullopt;
    const qsizetype size = path.size() + 1;
    total += size;
    if (size > DocumentChannel::kMaxPayloadBytes || total > DocumentChannel::kMaxRequestBytes)
      return std::nullopt;
    if (payload.size() + size > DocumentChannel::kMaxPayloadBytes) {
      appendFrame(request, payload);
      payload.clear();
    }
    payload += path;
    payload += '\0';
  }
  if (payload.isEmpty()) return std::nullopt;
  appendFrame(request, payload);
  return request;
}

// The paths of a payload, or none when it is not a list of absolute paths,
// each ended by a NUL byte.
std::optional<QByteArrayList> pathsOf(const QByteArray& payload) {
  if (payload.isEmpty() || !payload.endsWith('\0')) return std::nullopt;
  QByteArrayList paths = payload.chopped(1).split('\0');
  for (const QByteArray& path : paths)
    if (!path.startsWith('/')) return std::nullopt;
  return paths;
}

int remainingMs(const QDeadlineTimer& deadline) {
  return static_cast<int>(std::max<qint64>(0, deadline.remainingTime()));
}

// Waits until fd is ready for events or the deadline passes.
bool waitFor(int fd, short events, const QDeadlineTimer& deadline) {
  for (;;) {
    pollfd ready{fd, events, 0};
    const int n = ::poll(&ready, 1, remainingMs(deadline));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

// Refused: the listener read the request and closed the connection without
// taking it.
enum class Answer { Taken, NotTaken, Refused };

// One try over one connection. Writing is ended by a half close, which
// tells the listener the request is complete. Whatever happens, the
// listener has taken the request exactly when its acknowledgement reached
// this end before the reading side was shut.
Answer tryOnce(const sockaddr_un& address, const QByteArray& request,
               const QDeadlineTimer& deadline) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Answer::NotTaken;
  const auto closeAnd = [fd](Answer answer) {
    ::close(fd);
    return answer;
  };
  // A local connect completes at once, or fails at once (no listener, or a
  // backlog that is full: tried again).
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return closeAnd(Answer::NotTaken);

  // Before the half close no listener takes anything, so giving up while
  // writing is safe.
  for (qsizetype sent = 0; sent < request.size();) {
    const ssize_t n =
        ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
    if (n > 0) {
      sent += n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (!waitFor(fd, POLLOUT, deadline)) return closeAnd(Answer::NotTaken);
    } else {
      // The listener closed while this end still wrote.
      return closeAnd(n < 0 && (errno == EPIPE || errno == ECONNRESET) ? Answer::Refused
                                                                       : Answer::NotTaken);
    }
  }
  if (::shutdown(fd, SHUT_WR) != 0) return closeAnd(Answer::NotTaken);

  char answer = 0;
  if (waitFor(fd, POLLIN, deadline)) {
    ssize_t n;
    do n = ::recv(fd, &answer, 1, 0);
    while (n < 0 && errno == EINTR);
    // Anything but the acknowledgement: the listener closed without taking
    // the request (it served enough connections already, or had no room
    // for the documents, or could not read it). An acknowledgement written
    // before it closed is read before the end.
    if (n == 1 && answer == kAck) return closeAnd(Answer::Taken);
    return closeAnd(n == 0 || (n < 0 && errno == ECONNRESET) ? Answer::Refused : Answer::NotTaken);
  }
  // Out of time: from the shut on, no acknowledgement can be written, so
  // the listener takes the request only if the answer is already here.
  ::shutdown(fd, SHUT_RD);
  const ssize_t n = ::recv(fd, &answer, 1, MSG_DONTWAIT);
  return closeAnd(n == 1 && answer == kAck ? Answer::Taken : Answer::NotTaken);
}

}  // namespace

// One connection being served: the frame being read and the paths of the
// frames read before it.
struct DocumentChannel::Connection {
  int fd = -1;
  QSocketNotifier* readable = nullptr;  // owned by the channel, deleted later
  QTimer* limit = nullptr;              // likewise
  QByteArray frame;
  QByteArrayList paths;
  QByteArray startupId;
  qsizetype requestBytes = 0;
};

DocumentChannel::DocumentChannel(QObject* parent) : QObject(parent) {}

DocumentChannel::~DocumentChannel() {
  for (const auto& connection : connections_) {
    delete connection->readable;
    ::close(connection->fd);
  }
  if (listener_ >= 0) {
    delete accepting_;
    ::close(listener_);
    ::unlink(QFile::encodeName(socketPath_).constData());
  }
}

bool DocumentChannel::listen(const QString& socketPath) {
  if (listener_ >= 0) return false;
  const std::optional<sockaddr_un> address = addressOf(socketPath);
  if (!address || !isInPrivateFolder(socketPath)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  ::unlink(address->sun_path);
  // The folder is private, so the socket's own mode only repeats it.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::chmod(address->sun_path, 0600) != 0 || ::listen(fd, kListenBacklog) != 0) {
    ::close(fd);
    return false;
  }
  listener_ = fd;
  socketPath_ = socketPath;
  accepting_ = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
  connect(accepting_, &QSocketNotifier::activated, this, &DocumentChannel::acceptConnections);
  return true;
}

bool DocumentChannel::send(const QString& socketPath, const QByteArrayList& paths, int timeoutMs,
                           const QByteArray& startupId) {
  const std::optional<sockaddr_un> address = addressOf(socketPath);
  if (!address || !isInPrivateFolder(socketPath)) return false;
  std::optional<QByteArray> request =
      requestFor(paths, isCarriableStartupId(startupId) ? startupId : QByteArray());
  if (!request) return false;
  bool withId = isCarriableStartupId(startupId);
  const QDeadlineTimer deadline(timeoutMs);
  for (;;) {
    const Answer answer = tryOnce(*address, *request, deadline);
    if (answer == Answer::Taken) return true;
    if (answer == Answer::Refused && std::exchange(withId, false))
      request = requestFor(paths, QByteArray());
    if (deadline.hasExpired()) return false;
    QThread::msleep(static_cast<unsigned long>(std::min(kRetryMs, remainingMs(deadline))));
    if (deadline.hasExpired()) return false;
  }
}

QByteArray DocumentChannel::takeDocument() {
  if (waiting_.empty()) return {};
  QByteArray path = std::move(waiting_.front());
  waiting_.pop_front();
  waitingBytes_ -= path.size() + 1;
  return path;
}

QByteArrayList DocumentChannel::takeStartupIds() {
  for (const QByteArray& id : startupIds_) waitingBytes_ -= id.size();
  return std::exchange(startupIds_, {});
}

void DocumentChannel::acceptConnections() {
  // A few at a time: a flood that connects as fast as it is closed must not
  // keep the event loop here; the rest wait for the next pass.
  for (int accepted = 0; accepted < kAcceptsPerPass; ++accepted) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      // No descriptor or no memory left for now: the connection waits in
      // the backlog, and accepting at once again would only spin.
      accepting_->setEnabled(false);
      QTimer::singleShot(kAcceptRetryMs, accepting_,
                         [notifier = accepting_] { notifier->setEnabled(true); });
      return;
    }
    if (qsizetype(connections_.size()) >= kMaxConnections || !isFromThisUser(fd)) {
      ::close(fd);
      continue;
    }
    auto connection = std::make_unique<Connection>();
    Connection* const served = connection.get();
    served->fd = fd;
    served->readable = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(served->readable, &QSocketNotifier::activated, this,
            [this, served] { readFrom(served); });
    served->limit = new QTimer(this);
    served->limit->setSingleShot(true);
    connect(served->limit, &QTimer::timeout, this, [this, served] { end(served); });
    served->limit->start(kConnectionLimitMs);
    connections_.push_back(std::move(connection));
  }
}

// Reads no further than the frame at hand, so that a flood stays in the
// system's buffers until the connection is dropped.
void DocumentChannel::readFrom(Connection* connection) {
  for (;;) {
    const bool inHeader = connection->frame.size() < kHeaderBytes;
    const qsizetype wanted =
        inHeader
            ? kHeaderBytes - connection->frame.size()
            : kHeaderBytes + qsizetype(qFromBigEndian<quint32>(connection->frame.constData() + 4)) -
                  connection->frame.size();
    const qsizetype had = connection->frame.size();
    connection->frame.resize(had + wanted);
    const ssize_t n = ::recv(connection->fd, connection->frame.data() + had, size_t(wanted), 0);
    connection->frame.resize(had + std::max<ssize_t>(n, 0));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0) return end(connection);
    if (n == 0) {
      // The sender's writing ended: complete when it ended between frames.
      if (!connection->frame.isEmpty() || connection->paths.isEmpty()) return end(connection);
      return take(connection);
    }
    if (inHeader) {
      if (connection->frame.size() < kHeaderBytes) continue;
      const qsizetype length = qFromBigEndian<quint32>(connection->frame.constData() + 4);
      // The id comes first, once, or not at all.
      const bool startupFrame = connection->frame.startsWith(kStartupMagic) &&
                                connection->requestBytes == 0 && length <= kMaxStartupIdBytes;
      if ((!connection->frame.startsWith(kMagic) && !startupFrame) || length == 0 ||
          length > kMaxPayloadBytes || connection->requestBytes + length > kMaxRequestBytes)
        return end(connection);
      connection->requestBytes += length;
    } else if (n == wanted) {
      const QByteArray payload = connection->frame.mid(kHeaderBytes);
      if (connection->frame.startsWith(kStartupMagic)) {
        if (!isCarriableStartupId(payload)) return end(connection);
        connection->startupId = payload;
      } else {
        const std::optional<QByteArrayList> paths = pathsOf(payload);
        if (!paths) return end(connection);
        connection->paths += *paths;
      }
      connection->frame.clear();
    }
  }
}

// The request is taken exactly when its acknowledgement could be written:
// a sender that gave up has shut its reading side or closed, and the write
// then fails.
void DocumentChannel::take(Connection* connection) {
  if (waitingBytes_ + connection->requestBytes > kMaxWaitingBytes) return end(connection);
  if (::send(connection->fd, &kAck, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) return end(connection);
  for (QByteArray& path : connection->paths) {
    waitingBytes_ += path.size() + 1;
    waiting_.push_back(std::move(path));
  }
  if (!connection->startupId.isEmpty()) {
    waitingBytes_ += connection->startupId.size();
    startupIds_.push_back(std::move(connection->startupId));
  }
  end(connection);
  if (std::exchange(arrivalQueued_, true)) return;
  // The receiver may open dialogs; the socket's handling ends first.
  QMetaObject::invokeMethod(
      this,
      [this] {
        arrivalQueued_ = false;
        if (hasDocuments()) emit documentsArrived();
      },
      Qt::QueuedConnection);
}

void DocumentChannel::end(Connection* connection) {
  connection->readable->setEnabled(false);
  connection->readable->deleteLater();
  connection->limit->stop();
  connection->limit->deleteLater();
  ::close(connection->fd);
  std::erase_if(connections_, [connection](const auto& c) { return c.get() == connection; });
}

}  // namespace platform
