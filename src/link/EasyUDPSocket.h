// The message socket: framed messages (a command number and a data string)
// over UDP datagrams, groups of peers addressed by a hash of their name onto
// an IPv4 multicast address, and per-sender reassembly of the byte stream
// with one ReceivedMessage signal per complete message. Servers speak the
// same framing and hash, so both are fixed bit for bit.
// Event-loop thread only.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

namespace platform {
class UdpSocket;
}

class EasyUDPSocket : public QObject {
  Q_OBJECT
 public:
  // Bytes one sender may have waiting for the rest of a message. A length
  // field above it (or below the 8-byte header) can never be honoured, so
  // that sender's bytes are discarded rather than held without end.
  static constexpr qint32 kMaxBufferedBytesPerSender = 1024 * 1024;
  static constexpr quint16 kPort = 9201;

  explicit EasyUDPSocket(QObject* parent = nullptr);
  ~EasyUDPSocket() override;

  void Bind(qint32 port);
  void Register(const QString& group);
  void SendMessageToGroup(const QString& group, qint32 command, const QString& data);
  void SendMessageToIndividual(const QString& address, qint32 command, const QString& data);
  bool IsOpen() const;

  static QByteArray CreatePacket(qint32 command, const QString& data);
  QString HashGroupNameToIP(const QString& name) const;
  // Steps 6 to 8 of the group address: the four octets made from a hash.
  static QString GroupAddressOfHash(qint32 h);
  static bool IsClassDAddress(const QString& text);

  // The receive path without the network: AppendDatagram adds one datagram
  // of a sender to its buffer; ProcessData delivers what is complete.
  void AppendDatagram(const QString& sender, const QByteArray& bytes);
  void ProcessData();
  QByteArray BufferedBytes(const QString& sender) const { return mBuffers.value(sender); }

 signals:
  void ReceivedMessage(const QString& sender, qint32 command, const QString& data);
  void Error(qint32 code);

 protected:
  // Writes one framed message to an address; only called while open.
  // Virtual so that tests can watch what would go on the wire.
  virtual void Transmit(const QByteArray& packet, const QString& address);

  QMap<QString, QByteArray> mBuffers;  // sender's dotted address -> unconsumed bytes
  qint32 mHashBins = 16777216;

 private:
  bool CheckForSingleMessage(const QString& sender);
  void Event_DataAvailable();

  platform::UdpSocket* socket_;
};
