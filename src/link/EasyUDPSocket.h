// The message socket: framed messages (a command number and a data string)
// over UDP datagrams, groups of peers addressed by a hash of their name onto
// an IPv4 multicast address, and per-sender reassembly of the byte stream
// with one ReceivedMessage signal per complete message. Servers speak the
// same framing and hash, so both are fixed bit for bit.
//
// Any address on the network can send to us, so the receive path keeps its
// cost bounded whatever arrives: each datagram is parsed as it is read and
// costs only its own bytes, the bytes held for all senders together are
// capped, an unfinished message is held for a short while only (and giving
// up many at once is spread over datagrams and turns of the event loop), and
// each turn of the event loop reads a bounded number of datagrams.
// Event-loop thread only.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <list>

namespace platform {
class UdpSocket;
}

class EasyUDPSocket : public QObject {
  Q_OBJECT
 public:
  // The longest message we accept. A length field above it (or below the
  // 8-byte header) can never be honoured, so those bytes are discarded.
  static constexpr qint32 kMaxMessageBytes = 1024 * 1024;
  // All unfinished messages of all senders together; past it the senders
  // that have waited longest lose their bytes. Real servers hold next to
  // nothing here: they send a message within one datagram or a burst.
  static constexpr qint64 kMaxHeldBytes = 16 * 1024 * 1024;
  // What holding one sender costs besides its bytes (its entry and address),
  // so that many senders of a byte each are bounded too.
  static constexpr qint64 kHeldSenderOverheadBytes = 128;
  // An unfinished message older than this is given up.
  static constexpr qint64 kIncompleteMessageTimeoutUs = 2'000'000;
  // Senders whose time is up are freed a few per datagram and a slice per
  // turn of the event loop: a flood from fresh addresses can leave a hundred
  // thousand of them expiring together, and freeing them all inside one
  // datagram would stall the replies of the real server behind it. A sender
  // whose time is up is given up as soon as it sends again, freed or not.
  static constexpr int kMaxExpiriesPerDatagram = 16;
  static constexpr int kMaxExpiriesPerTurn = 128;
  // Per turn of the event loop, so painting and input are served under a flood.
  static constexpr int kMaxDatagramsPerTurn = 32;
  static constexpr qint64 kMaxBytesPerTurn = 256 * 1024;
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

  // The receive path without the network: one datagram of a sender, as the
  // socket hands it over. Its bytes join what the sender left unfinished and
  // that sender's complete messages are delivered at once.
  void TakeDatagram(const QString& sender, const QByteArray& bytes);
  // What is held now: a sender's unfinished bytes, the charge of all held
  // senders against kMaxHeldBytes, and how many senders hold anything.
  QByteArray BufferedBytes(const QString& sender) const { return mBuffers.value(sender).bytes; }
  qint64 HeldBytes() const { return mHeldBytes; }
  int HeldSenders() const { return static_cast<int>(mBuffers.size()); }

 signals:
  // data is the message's bytes exactly as they arrived.
  void ReceivedMessage(const QString& sender, qint32 command, const QByteArray& data);
  void Error(qint32 code);

 protected:
  // Writes one framed message to an address; only called while open.
  // Virtual so that tests can watch what would go on the wire.
  virtual void Transmit(const QByteArray& packet, const QString& address);

  // A sender that holds something: the start of a message still to be
  // completed, or the count of bytes still to come of a message refused for
  // its length. A sender holding nothing has no entry.
  struct SenderBuffer {
    QByteArray bytes;
    qint64 bytesToSkip = 0;
    qint64 waitingSinceUs = 0;
    std::list<QString>::iterator age;  // its place in mAge
  };
  QHash<QString, SenderBuffer> mBuffers;  // sender's dotted address -> what it holds
  std::list<QString> mAge;                // the held senders, longest waiting first
  qint64 mHeldBytes = 0;
  qint32 mHashBins = 16777216;

 private:
  void Event_DataAvailable();
  // Delivers the complete messages at the head of one sender's bytes.
  void ProcessData(const QString& sender);
  // One message of a sender: true when one was delivered.
  bool CheckForSingleMessage(const QString& sender);
  SenderBuffer& Hold(const QString& sender, qint64 nowUs);
  void Restart(SenderBuffer& buffer, qint64 nowUs);
  void Release(const QString& sender);
  bool Expired(const SenderBuffer& buffer, qint64 nowUs) const {
    return nowUs - buffer.waitingSinceUs >= kIncompleteMessageTimeoutUs;
  }
  // Frees at most maxSenders of the longest waiting senders whose time is
  // up; true when more of them remain.
  bool DropExpired(qint64 nowUs, int maxSenders);
  void DropExpiredSlice();
  void DropOldestPastTheCap();
  void DropOldest();
  qint64 Charge(const SenderBuffer& buffer) const {
    return buffer.bytes.size() + kHeldSenderOverheadBytes;
  }

  platform::UdpSocket* socket_;
  QTimer expiryTimer_;  // single shot, 0 ms: the next slice of senders to free
};
