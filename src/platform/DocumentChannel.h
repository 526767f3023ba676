// Documents named to a second start of the program reach the instance that
// runs through a local socket in the user's private folder: the running
// instance listens, a second start sends the absolute paths and waits for the
// acknowledgement. Event-loop thread only; send blocks its thread until the
// answer or the time-out, so it never runs on the thread that serves the
// same socket.
//
// A request is the 4 bytes "PNVD", the payload's length as a 32-bit
// big-endian number, then the payload: each path in UTF-8 followed by one NUL
// byte (a path can hold any byte but NUL). The answer to a request that was
// taken is the one byte ACK (0x06); any other request is dropped unanswered.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>

namespace platform {

class DocumentChannel : public QObject {
  Q_OBJECT
 public:
  // The most payload one request may carry; send splits longer lists.
  static constexpr qsizetype kMaxPayloadBytes = 64 * 1024;
  // How long a connection may stay open before its request is complete.
  static constexpr int kConnectionLimitMs = 3000;

  explicit DocumentChannel(QObject* parent = nullptr);
  ~DocumentChannel() override;  // stops listening and removes the socket

  // Listens at socketPath, whose folder must be private (ours, mode 0700,
  // not a link). A socket file left by an instance that ended without
  // removing it is removed first, so only the holder of the single-instance
  // lock may call this. False when the folder is not private or the socket
  // cannot be made.
  bool listen(const QString& socketPath);
  bool isListening() const { return server_.isListening(); }

  // Hands the absolute paths to the instance listening at socketPath and
  // waits, at most timeoutMs in all, until it has acknowledged every one.
  // A listener that is not there yet is tried again until then. False when
  // the folder is not private, a path is not absolute, or no acknowledgement
  // came in time.
  static bool send(const QString& socketPath, const QStringList& paths, int timeoutMs);

 signals:
  // A well-formed request was taken and acknowledged; emitted from the event
  // loop, never from inside the socket's handling.
  void documentsReceived(const QStringList& paths);

 private:
  void acceptConnections();

  QLocalServer server_;
};

}  // namespace platform
