#include "link/EasyUDPSocket.h"

#include <QtEndian>
#include <algorithm>

#include "platform/Clock.h"
#include "platform/CooperativeThread.h"
#include "platform/UdpSocket.h"

EasyUDPSocket::EasyUDPSocket(QObject* parent)
    : QObject(parent), socket_(new platform::UdpSocket(this)) {
  connect(socket_, &platform::UdpSocket::dataAvailable, this, &EasyUDPSocket::Event_DataAvailable);
  connect(socket_, &platform::UdpSocket::errorOccurred, this,
          [this](int code) { emit Error(code); });
  expiryTimer_.setSingleShot(true);
  expiryTimer_.setInterval(0);
  connect(&expiryTimer_, &QTimer::timeout, this, &EasyUDPSocket::DropExpiredSlice);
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
  // A few per turn: the platform socket notifies again at the next turn while
  // datagrams remain, and the events queued meanwhile are served first.
  QString sender;
  QByteArray bytes;
  int datagrams = 0;
  qint64 bytesRead = 0;
  while (datagrams < kMaxDatagramsPerTurn && bytesRead < kMaxBytesPerTurn &&
         socket_->pendingDatagramCount() > 0 && socket_->readDatagram(&sender, &bytes)) {
    ++datagrams;
    bytesRead += bytes.size();
    TakeDatagram(sender, bytes);
    platform::yieldPoint();
  }
}

void EasyUDPSocket::TakeDatagram(const QString& sender, const QByteArray& bytes) {
  const qint64 nowUs = platform::programClock()->nowUs();
  if (DropExpired(nowUs, kMaxExpiriesPerDatagram) && !expiryTimer_.isActive()) expiryTimer_.start();
  if (bytes.isEmpty()) return;
  SenderBuffer& buffer = Hold(sender, nowUs);
  qsizetype skipped = 0;
  if (buffer.bytesToSkip > 0) {
    // The rest of a message refused for its length: not frames of ours.
    skipped = static_cast<qsizetype>(std::min<qint64>(buffer.bytesToSkip, bytes.size()));
    buffer.bytesToSkip -= skipped;
  }
  mHeldBytes -= Charge(buffer);
  buffer.bytes.append(bytes.constData() + skipped, bytes.size() - skipped);
  mHeldBytes += Charge(buffer);
  ProcessData(sender);
  DropOldestPastTheCap();
}

void EasyUDPSocket::ProcessData(const QString& sender) {
  while (CheckForSingleMessage(sender)) platform::yieldPoint();
}

bool EasyUDPSocket::CheckForSingleMessage(const QString& sender) {
  auto it = mBuffers.find(sender);
  if (it == mBuffers.end()) return false;
  SenderBuffer& buffer = *it;
  if (buffer.bytes.isEmpty()) {
    if (buffer.bytesToSkip == 0) Release(sender);
    return false;
  }
  if (buffer.bytes.size() < 4) return false;
  const qint32 length = qFromBigEndian<qint32>(buffer.bytes.constData());
  if (length < 8) {
    // Nothing to resume from: the rest of this datagram is not framed by us.
    Release(sender);
    return false;
  }
  const qint64 nowUs = platform::programClock()->nowUs();
  if (length > kMaxMessageBytes) {
    // Refused for its length; what is still to come of it is skipped too, so
    // its payload is never read as messages. Held bytes are always fewer than
    // such a length (they never outgrow the message they start).
    mHeldBytes -= Charge(buffer);
    buffer.bytesToSkip = length - buffer.bytes.size();
    buffer.bytes.clear();
    mHeldBytes += Charge(buffer);
    Restart(buffer, nowUs);
    return false;
  }
  if (buffer.bytes.size() < length) return false;
  const qint32 command = qFromBigEndian<qint32>(buffer.bytes.constData() + 4);
  const QByteArray data = buffer.bytes.mid(8, length - 8);
  // Consume before raising: a handler that runs a nested event loop must not
  // see the same message again.
  mHeldBytes -= Charge(buffer);
  buffer.bytes.remove(0, length);
  mHeldBytes += Charge(buffer);
  if (buffer.bytes.isEmpty())
    Release(sender);
  else
    Restart(buffer, nowUs);  // the next message starts waiting now
  emit ReceivedMessage(sender, command, data);
  return true;
}

EasyUDPSocket::SenderBuffer& EasyUDPSocket::Hold(const QString& sender, qint64 nowUs) {
  auto it = mBuffers.find(sender);
  if (it != mBuffers.end()) {
    if (!Expired(*it, nowUs)) return *it;
    // Its time is up though it is not freed yet: what it held is given up
    // just as if it had been.
    Release(sender);
  }
  it = mBuffers.insert(sender, SenderBuffer{});
  it->waitingSinceUs = nowUs;
  it->age = mAge.insert(mAge.end(), sender);
  mHeldBytes += Charge(*it);
  return *it;
}

void EasyUDPSocket::Restart(SenderBuffer& buffer, qint64 nowUs) {
  buffer.waitingSinceUs = nowUs;
  mAge.splice(mAge.end(), mAge, buffer.age);
}

void EasyUDPSocket::Release(const QString& sender) {
  auto it = mBuffers.find(sender);
  if (it == mBuffers.end()) return;
  mHeldBytes -= Charge(*it);
  mAge.erase(it->age);
  mBuffers.erase(it);
}

bool EasyUDPSocket::DropExpired(qint64 nowUs, int maxSenders) {
  // mAge is in the order of waitingSinceUs, the clock never going back.
  for (int dropped = 0; !mAge.empty(); ++dropped) {
    const auto it = mBuffers.constFind(mAge.front());
    if (it != mBuffers.cend() && !Expired(*it, nowUs)) return false;
    if (dropped == maxSenders) return true;
    DropOldest();
  }
  return false;
}

void EasyUDPSocket::DropExpiredSlice() {
  if (DropExpired(platform::programClock()->nowUs(), kMaxExpiriesPerTurn)) expiryTimer_.start();
}

void EasyUDPSocket::DropOldestPastTheCap() {
  while (mHeldBytes > kMaxHeldBytes && !mAge.empty()) DropOldest();
}

void EasyUDPSocket::DropOldest() {
  const QString oldest = mAge.front();
  if (mBuffers.contains(oldest))
    Release(oldest);
  else
    mAge.pop_front();
}

#include "moc_EasyUDPSocket.cpp"
