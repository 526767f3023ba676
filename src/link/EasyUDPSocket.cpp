#include "link/EasyUDPSocket.h"

#include <QtEndian>

#include "platform/CooperativeThread.h"
#include "platform/UdpSocket.h"

EasyUDPSocket::EasyUDPSocket(QObject* parent)
    : QObject(parent), socket_(new platform::UdpSocket(this)) {
  connect(socket_, &platform::UdpSocket::dataAvailable, this, &EasyUDPSocket::Event_DataAvailable);
  connect(socket_, &platform::UdpSocket::errorOccurred, this,
          [this](int code) { emit Error(code); });
}

EasyUDPSocket::~EasyUDPSocket() = default;

void EasyUDPSocket::Bind(qint32 port) {
  const int code = socket_->bind(static_cast<quint16>(port));
  if (code != 0) emit Error(code);
  socket_->setMulticastLoopback(true);
  socket_->setMulticastHopLimit(255);
}

bool EasyUDPSocket::IsOpen() const {
  return socket_->isOpen();
}

void EasyUDPSocket::Register(const QString& group) {
  if (!IsOpen()) return;
  if (!socket_->joinGroup(HashGroupNameToIP(group))) emit Error(socket_->errorCode());
}

void EasyUDPSocket::SendMessageToGroup(const QString& group, qint32 command, const QString& data) {
  if (!IsOpen()) return;
  Transmit(CreatePacket(command, data), HashGroupNameToIP(group));
}

void EasyUDPSocket::SendMessageToIndividual(const QString& address, qint32 command,
                                            const QString& data) {
  if (!IsOpen()) return;
  Transmit(CreatePacket(command, data), address);
}

void EasyUDPSocket::Transmit(const QByteArray& packet, const QString& address) {
  socket_->writeDatagram(packet, address, kPort);
}

QByteArray EasyUDPSocket::CreatePacket(qint32 command, const QString& data) {
  const QByteArray bytes = data.toUtf8();
  QByteArray packet(8 + bytes.size(), Qt::Uninitialized);
  qToBigEndian<qint32>(8 + static_cast<qint32>(bytes.size()), packet.data());
  qToBigEndian<qint32>(command, packet.data() + 4);
  std::copy(bytes.cbegin(), bytes.cend(), packet.begin() + 8);
  return packet;
}

QString EasyUDPSocket::HashGroupNameToIP(const QString& name) const {
  if (IsClassDAddress(name)) return name;
  const QString s = name.toLower();
  // Our rule for the position-0 term is 0, so this is the plain
  // multiply-by-31 string hash over the characters; servers compute the same.
  quint32 h = 0;
  for (const QChar c : s) h = h * 31u + c.unicode();
  qint32 signedHash = static_cast<qint32>(h);
  if (mHashBins != 0) signedHash %= mHashBins;  // truncating: keeps the sign
  return GroupAddressOfHash(signedHash);
}

QString EasyUDPSocket::GroupAddressOfHash(qint32 h) {
  const quint32 u = static_cast<quint32>(h);
  const quint32 b0 = u & 0xFF, b1 = (u >> 8) & 0xFF, b2 = (u >> 16) & 0xFF, b3 = (u >> 24) & 0xFF;
  const quint32 o1 = 224 + ((b3 + b1) % 16);
  const quint32 o2 = (b2 + b1) % 256;
  const quint32 o3 = (b0 + ((u >> 8) & 0xFFFF)) % 256;
  const quint32 o4 = ((u & 0xFF00FF) + (u & 0xFFFF)) % 256;
  return QStringLiteral("%1.%2.%3.%4").arg(o1).arg(o2).arg(o3).arg(o4);
}

bool EasyUDPSocket::IsClassDAddress(const QString& text) {
  int dots = 0;
  int number = 0;  // an empty number counts as 0
  for (const QChar c : text) {
    if (c.isDigit() && c.unicode() < 128) {
      // Saturate: anything above 255 already fails every range test.
      number = std::min(number * 10 + (c.unicode() - '0'), 1000);
    } else if (c == u'.') {
      ++dots;
      const bool inRange = dots == 1 ? (number >= 224 && number <= 239) : number <= 255;
      if (!inRange) return false;
      number = 0;
    } else {
      return false;
    }
  }
  return dots == 3 && number <= 255;
}

void EasyUDPSocket::Event_DataAvailable() {
  QString sender;
  QByteArray bytes;
  while (socket_->pendingDatagramCount() > 0 && socket_->readDatagram(&sender, &bytes)) {
    AppendDatagram(sender, bytes);
    platform::yieldPoint();
  }
  ProcessData();
}

void EasyUDPSocket::AppendDatagram(const QString& sender, const QByteArray& bytes) {
  QByteArray& buffer = mBuffers[sender];
  if (buffer.size() + bytes.size() > kMaxBufferedBytesPerSender) {
    // More than one message could ever need: whatever this sender was
    // building cannot be a message of ours.
    buffer.clear();
    return;
  }
  buffer.append(bytes);
}

void EasyUDPSocket::ProcessData() {
  bool delivered = true;
  while (delivered) {
    delivered = false;
    const QList<QString> senders = mBuffers.keys();  // the entries as the pass begins
    for (const QString& sender : senders) {
      if (CheckForSingleMessage(sender)) delivered = true;
      platform::yieldPoint();
    }
  }
}

bool EasyUDPSocket::CheckForSingleMessage(const QString& sender) {
  auto it = mBuffers.find(sender);
  if (it == mBuffers.end() || it->size() < 4) return false;
  const qint32 length = qFromBigEndian<qint32>(it->constData());
  if (length < 8 || length > kMaxBufferedBytesPerSender) {
    it->clear();  // a length no message of ours can have: nothing to resume from
    return false;
  }
  if (it->size() < length) return false;
  const qint32 command = qFromBigEndian<qint32>(it->constData() + 4);
  const QString data = QString::fromUtf8(it->constData() + 8, length - 8);
  // Consume before raising: a handler that runs a nested event loop must not
  // see the same message again.
  it->remove(0, length);
  emit ReceivedMessage(sender, command, data);
  return true;
}

#include "moc_EasyUDPSocket.cpp"
