// Documents named to a second start of the program reach the instance that
// runs through a local socket in the user's private folder: the running
// instance listens, a second start sends the paths and waits for the
// acknowledgement. Event-loop thread only; send blocks its thread until the
// answer or the time-out, so it never runs on the thread that serves the
// same socket.
//
// A request is one or more frames, then the end of the sender's writing (a
// half close). A frame is the 4 bytes "PNVD", the payload's length as a
// 32-bit big-endian number, then the payload: each path's bytes as the file
// system names it, followed by one NUL byte (a path can hold any byte but
// NUL). A request may begin with one frame of another kind, the 4 bytes
// "PNVS", the length as above, then the startup notification id of the
// desktop's launch that made the second start (no control bytes, at most
// kMaxStartupIdBytes), so that the instance that runs can come to the front
// as of the operator's action and end that launch. The answer to a request
// that was taken is the one byte ACK (0x06); any other request is dropped
// unanswered. A request without an id is also one that an instance of an
// earlier version takes.
//
// Both ends agree on whether the documents were taken, however late either
// is: the channel takes a request only when its acknowledgement went into a
// connection whose sender still reads, and a sender that gives up first
// shuts its reading side, so that an acknowledgement can no longer be
// written, and then counts one that was written before. So a request is
// either taken and acknowledged, or neither, even when the instance that
// runs was stopped for longer than the sender waits.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QObject>
#include <QString>
#include <deque>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace platform {

class DocumentChannel : public QObject {
  Q_OBJECT
 public:
  // The most payload one frame may carry; send splits longer lists.
  static constexpr qsizetype kMaxPayloadBytes = 64 * 1024;
  // The most payload all frames of one request may carry.
  static constexpr qsizetype kMaxRequestBytes = 16 * kMaxPayloadBytes;
  // The longest startup notification id a request carries; launchers make
  // ids of some tens of bytes.
  static constexpr qsizetype kMaxStartupIdBytes = 1024;
  // The most path and id bytes taken and not yet handed on by takeDocument
  // and takeStartupIds; a request that does not fit beside them is not
  // taken.
  static constexpr qsizetype kMaxWaitingBytes = kMaxRequestBytes;
  // How long a connection may stay open before its request is complete.
  static constexpr int kConnectionLimitMs = 3000;
  // Connections served at once; a connection past them is closed at once,
  // so that a flood of connections costs neither memory nor descriptors.
  static constexpr int kMaxConnections = 8;

  explicit DocumentChannel(QObject* parent = nullptr);
  ~DocumentChannel() override;  // stops listening and removes the socket

  // Listens at socketPath, whose folder must be private (ours, mode 0700,
  // not a link). A socket file left by an instance that ended without
  // removing it is removed first, so only the holder of the single-instance
  // lock may call this. False when the folder is not private or the socket
  // cannot be made. Once listening, the channel listens until it is
  // destroyed: an accept that fails (no descriptor left) is tried again a
  // little later, the waiting connections kept by the system meanwhile.
  bool listen(const QString& socketPath);
  bool isListening() const { return listener_ >= 0; }

  // Hands the absolute paths (the file system's bytes) to the instance
  // listening at socketPath and waits, at most timeoutMs in all, until it
  // has taken them all at once. A listener that is not there yet, or that
  // closed the connection without taking them, is tried again until then.
  // False when the folder is not private, a path is not absolute or too
  // long, the list is larger than one request may carry, or the listener
  // did not take them; then it never does.
  // startupId, when given, goes along with the paths; one that no request
  // can carry (too long, or holding a control byte) is left
  // out. A listener that closes the connection on a request with an id
  // without taking it is tried again without the id: an instance of an
  // earlier version knows no such frame, and the documents matter more.
  static bool send(const QString& socketPath, const QByteArrayList& paths, int timeoutMs,
                   const QByteArray& startupId = {});

  // The documents taken and not yet handed on, oldest first.
  bool hasDocuments() const { return !waiting_.empty(); }
  QByteArray takeDocument();
  // The startup notification ids that came with the requests taken and not
  // yet handed on, oldest first; empty after the call.
  QByteArrayList takeStartupIds();

 signals:
  // Documents were taken; emitted from the event loop, never from inside
  // the socket's handling, once for all the requests taken before it.
  void documentsArrived();

 private:
  struct Connection;

  void acceptConnections();
  void readFrom(Connection* connection);
  void take(Connection* connection);
  void end(Connection* connection);

  int listener_ = -1;
  QString socketPath_;
  QSocketNotifier* accepting_ = nullptr;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::deque<QByteArray> waiting_;
  QByteArrayList startupIds_;
  qsizetype waitingBytes_ = 0;  // of the paths and the ids
  bool arrivalQueued_ = false;
};

}  // namespace platform
