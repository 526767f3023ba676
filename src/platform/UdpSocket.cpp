/*
 * Wraps one QUdpSocket bound on IPv4 with address sharing, and reports errors as numbers kept in
 * lastErrorCode_. bind(), failed joins and the toolkit's errorOccurred signal all write that code
 * through codeOf(), and only a successful bind() resets it to 0. bind() must come first:
 * joinGroup() and writeDatagram() return false unless the socket is in BoundState. Multicast joins
 * and writes go over each interface that multicastInterfaces() picks, and reads give the sender as
 * plain dotted text.
 */
#include "platform/UdpSocket.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QUdpSocket>
#include <QVariant>

namespace platform {

namespace {

// Offset by 100 so that no toolkit error maps to 0, which means success: the first enum value 0
// gives 100, and UnknownSocketError (-1) gives 99.
int codeOf(QAbstractSocket::SocketError error) {
  return 100 + static_cast<int>(error);
}

// An interface counts only when it has all three flags; loopback passes too when it has them.
QList<QNetworkInterface> multicastInterfaces() {
  QList<QNetworkInterface> result;
  const auto wanted =
      QNetworkInterface::CanMulticast | QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
  for (const QNetworkInterface& itf : QNetworkInterface::allInterfaces()) {
    if ((itf.flags() & wanted) == wanted) result.append(itf);
  }
  return result;
}

bool isLoopback(const QNetworkInterface& itf) {
  return itf.flags().testFlag(QNetworkInterface::IsLoopBack);
}

// The sender as plain dotted IPv4 text, also when the stack reports it as an
// IPv4-mapped IPv6 address.
QString dottedText(const QHostAddress& address) {
  bool isV4 = false;
  const quint32 v4 = address.toIPv4Address(&isV4);
  if (isV4) return QHostAddress(v4).toString();
  return address.toString();
}

}  // namespace

UdpSocket::UdpSocket(QObject* parent) : QObject(parent), socket_(new QUdpSocket(this)) {
  connect(socket_, &QUdpSocket::readyRead, this, &UdpSocket::dataAvailable);
  connect(socket_, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
    lastErrorCode_ = codeOf(e);
    emit errorOccurred(lastErrorCode_);
  });
}

UdpSocket::~UdpSocket() = default;

int UdpSocket::bind(quint16 port) {
  // ShareAddress with ReuseAddressHint lets another socket on this computer bind the same port as
  // well.
  if (socket_->bind(QHostAddress::AnyIPv4, port,
                    QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
    lastErrorCode_ = 0;
    return 0;
  }
  lastErrorCode_ = codeOf(socket_->error());
  return lastErrorCode_;
}

bool UdpSocket::isOpen() const {
  return socket_->state() == QAbstractSocket::BoundState;
}

bool UdpSocket::joinGroup(const QString& dottedGroup) {
  if (!isOpen()) return false;
  const QHostAddress group(dottedGroup);
  if (group.protocol() != QAbstractSocket::IPv4Protocol || !group.isMulticast()) return false;
  bool joined = false;
  for (const QNetworkInterface& itf : multicastInterfaces()) {
    if (socket_->joinMulticastGroup(group, itf)) joined = true;
  }
  // The error is recorded only when every join failed; if some joins succeed, the earlier code
  // stays.
  if (!joined) lastErrorCode_ = codeOf(socket_->error());
  return joined;
}

void UdpSocket::setMulticastLoopback(bool on) {
  socket_->setSocketOption(QAbstractSocket::MulticastLoopbackOption, QVariant(on ? 1 : 0));
}

void UdpSocket::setMulticastHopLimit(int hops) {
  socket_->setSocketOption(QAbstractSocket::MulticastTtlOption, QVariant(hops));
}

bool UdpSocket::writeDatagram(const QByteArray& bytes, const QString& dottedAddress, quint16 port) {
  if (!isOpen()) return false;
  const QHostAddress to(dottedAddress);
  if (to.isNull()) return false;
  // A unicast address is written once, with no interface choice.
  if (!to.isMulticast()) return socket_->writeDatagram(bytes, to, port) == bytes.size();

  QList<QNetworkInterface> outward;
  const QList<QNetworkInterface> all = multicastInterfaces();
  for (const QNetworkInterface& itf : all) {
    if (!isLoopback(itf)) outward.append(itf);
  }
  // If loopback is the only multicast interface, it is used after all.
  if (outward.isEmpty()) outward = all;
  // With no multicast interface at all, the datagram still goes out once through the system's
  // default route.
  if (outward.isEmpty()) return socket_->writeDatagram(bytes, to, port) == bytes.size();
  // One failed interface makes the result false, but the datagram is still written on the
  // remaining interfaces.
  bool allWritten = true;
  for (const QNetworkInterface& itf : outward) {
    // The interface setting stays on the socket after this call, so it is set again before each
    // write.
    socket_->setMulticastInterface(itf);
    if (socket_->writeDatagram(bytes, to, port) != bytes.size()) allWritten = false;
  }
  return allWritten;
}

int UdpSocket::pendingDatagramCount() const {
  // The toolkit only says whether any datagram waits, so this count is 0 or 1.
  return socket_->hasPendingDatagrams() ? 1 : 0;
}

bool UdpSocket::readDatagram(QString* senderDotted, QByteArray* bytes) {
  if (!socket_->hasPendingDatagrams()) return false;
  const QNetworkDatagram datagram = socket_->receiveDatagram();
  // A datagram the toolkit cannot deliver counts as nothing read, even though one was waiting.
  if (!datagram.isValid()) return false;
  *senderDotted = dottedText(datagram.senderAddress());
  *bytes = datagram.data();
  return true;
}

int UdpSocket::errorCode() const {
  return lastErrorCode_;
}

}  // namespace platform

#include "moc_UdpSocket.cpp"
