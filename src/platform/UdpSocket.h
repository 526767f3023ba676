// The program's UDP endpoint: a QUdpSocket bound with address reuse (so a
// server on the same computer can share the port), IPv4 multicast joins on
// every interface that carries multicast, and plain datagram reads and writes
// with the sender's address as dotted IPv4 text. Event-loop thread only.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QUdpSocket;

namespace platform {

class UdpSocket : public QObject {
  Q_OBJECT
 public:
  explicit UdpSocket(QObject* parent = nullptr);
  ~UdpSocket() override;

  // Opens the socket on every IPv4 address at the port. 0 on success, else
  // an error code (see errorCode()). A second bind of an open socket fails.
  int bind(quint16 port);
  bool isOpen() const;

  // Joins the IPv4 group on every interface that is up, running and can
  // multicast (inside a test namespace that is loopback alone). True when at
  // least one join succeeded.
  bool joinGroup(const QString& dottedGroup);
  void setMulticastLoopback(bool on);
  void setMulticastHopLimit(int hops);

  // Writes one datagram; a group address goes out once on each interface that
  // carries multicast (loopback only when it is the only one, since loopback
  // of multicast already delivers to members on this computer). Returns
  // whether every write was accepted.
  bool writeDatagram(const QByteArray& bytes, const QString& dottedAddress, quint16 port);

  // Datagrams waiting to be read (0 or more; the toolkit reveals at least
  // whether one is waiting, so this is 1 while any is).
  int pendingDatagramCount() const;
  // Reads one waiting datagram. False when none was waiting.
  bool readDatagram(QString* senderDotted, QByteArray* bytes);

  // The last error as a code: 0 none, else 100 + the toolkit's socket error
  // number (99 for an unknown error).
  int errorCode() const;

 signals:
  // Datagrams are waiting. Raised again at a later turn of the event loop
  // while any remain after a read, so a reader may take a few at a time.
  void dataAvailable();
  void errorOccurred(int code);

 private:
  QUdpSocket* socket_;
  int lastErrorCode_ = 0;
};

}  // namespace platform
