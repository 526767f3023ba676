// The message socket over the real network stack, inside a private network
// namespace that holds only loopback (nothing leaves it).
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include "link/EasyUDPSocket.h"

namespace {

// These are the addresses the hash test expects for the two group names, so a datagram sent here
// reaches a socket registered under the client group's name.
const QString kClientGroupAddress = QStringLiteral("227.252.155.206");  // Plenova_Client_100
const QString kServerGroupAddress = QStringLiteral("227.47.210.190");   // Plenova_Server_100

// Returns the first interface flagged as loopback, or an invalid default interface if there is
// none.
QNetworkInterface loopback() {
  for (const QNetworkInterface& itf : QNetworkInterface::allInterfaces())
    if (itf.flags().testFlag(QNetworkInterface::IsLoopBack)) return itf;
  return {};
}

}  // namespace

class EasyUDPSocketNetTest : public QObject {
  Q_OBJECT
 private slots:
  void receivesFromGroupAndUnicastWithSender() {
    EasyUDPSocket client;
    QSignalSpy errors(&client, &EasyUDPSocket::Error);
    client.Bind(9201);
    client.Register(QStringLiteral("Plenova_Client_100"));
    QVERIFY(client.IsOpen());
    QCOMPARE(errors.size(), 0);
    QSignalSpy received(&client, &EasyUDPSocket::ReceivedMessage);

    QUdpSocket server;  // another sender address on loopback
    QVERIFY(server.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    // The namespace holds only loopback, so multicast has to be sent out through it.
    server.setMulticastInterface(loopback());
    const QByteArray reply = EasyUDPSocket::CreatePacket(301, QStringLiteral("60\t12.5"));
    QCOMPARE(server.writeDatagram(reply, QHostAddress(kClientGroupAddress), 9201), reply.size());
    QVERIFY(received.wait(3000));
    QCOMPARE(received[0][0].toString(), QStringLiteral("127.0.0.2"));
    QCOMPARE(received[0][1].toInt(), 301);
    QCOMPARE(received[0][2].toString(), QStringLiteral("60\t12.5"));

    const QByteArray stop = EasyUDPSocket::CreatePacket(302, QString());
    // A message with empty data is the 8-byte header alone: length 8, then command 302.
    QCOMPARE(server.writeDatagram(stop, QHostAddress(QStringLiteral("127.0.0.1")), 9201), 8);
    // The second message may already have been delivered during the first wait, so it waits only
    // if it has not.
    QVERIFY(received.size() >= 2 || received.wait(3000));
    QCOMPARE(received[1][0].toString(), QStringLiteral("127.0.0.2"));
    QCOMPARE(received[1][1].toInt(), 302);
  }

  // A flood already waiting is read a bounded number of datagrams per turn
  // of the event loop, so timers, painting and input are served between.
  void floodIsReadAFewDatagramsPerTurn() {
    EasyUDPSocket client;
    client.Bind(9201);
    QVERIFY(client.IsOpen());
    // Each message records the count of zero-interval timer firings at its delivery, so messages
    // sharing a count were read in the same turn of the loop.
    int turns = 0;
    QList<int> turnOfMessage;
    connect(&client, &EasyUDPSocket::ReceivedMessage, this,
            [&](const QString&, qint32, const QByteArray&) { turnOfMessage << turns; });
    QTimer everyTurn;
    everyTurn.setInterval(0);
    connect(&everyTurn, &QTimer::timeout, this, [&] { ++turns; });

    QUdpSocket flood;
    QVERIFY(flood.bind(QHostAddress(QStringLiteral("127.0.0.3")), 0));
    constexpr int kDatagrams = 100;
    const QByteArray stop = EasyUDPSocket::CreatePacket(302, QString());
    // All 100 datagrams are queued before the timer starts, so the socket faces the whole backlog
    // at once.
    for (int i = 0; i < kDatagrams; ++i)
      QCOMPARE(flood.writeDatagram(stop, QHostAddress(QStringLiteral("127.0.0.1")), 9201), 8);
    everyTurn.start();
    QTRY_COMPARE_WITH_TIMEOUT(turnOfMessage.size(), kDatagrams, 3000);
    QMap<int, int> perTurn;
    for (int turn : turnOfMessage) ++perTurn[turn];
    int most = 0;
    for (int n : perTurn) most = std::max(most, n);
    // The busiest turn must not exceed the per-turn limit; the message shows the count seen.
    QVERIFY2(most <= EasyUDPSocket::kMaxDatagramsPerTurn, qPrintable(QString::number(most)));
  }

  void sendsIdenticalBytesToGroupAndIndividual() {
    EasyUDPSocket client;
    client.Bind(9201);
    client.Register(QStringLiteral("Plenova_Client_100"));
    QVERIFY(client.IsOpen());

    // A server's two endpoints: one on its group, one on its own address.
    QUdpSocket group;
    // The share and reuse options let these two sockets bind port 9201 alongside the client's own
    // socket on the same port.
    QVERIFY(group.bind(QHostAddress(kServerGroupAddress), 9201,
                       QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
    QVERIFY(group.joinMulticastGroup(QHostAddress(kServerGroupAddress), loopback()));
    QUdpSocket own;
    QVERIFY(own.bind(QHostAddress(QStringLiteral("127.0.0.2")), 9201,
                     QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));

    client.SendMessageToGroup(QStringLiteral("Plenova_Server_100"), 200,
                              QStringLiteral("Hello servers."));
    client.SendMessageToIndividual(QStringLiteral("127.0.0.2"), 200,
                                   QStringLiteral("Hello servers."));
    // 0x16 is 22 bytes (an 8-byte header plus 14 characters of text), and 0xc8 is command 200,
    // both big-endian.
    const QByteArray expected = QByteArray::fromHex("00000016000000c8") + "Hello servers.";

    QTRY_VERIFY_WITH_TIMEOUT(group.hasPendingDatagrams(), 3000);
    const QNetworkDatagram viaGroup = group.receiveDatagram();
    QCOMPARE(viaGroup.data(), expected);
    // Sender port 9201 shows that group sends go out from the client's bound socket.
    QCOMPARE(viaGroup.senderPort(), 9201);
    QTRY_VERIFY_WITH_TIMEOUT(own.hasPendingDatagrams(), 3000);
    const QNetworkDatagram direct = own.receiveDatagram();
    QCOMPARE(direct.data(), expected);
    QCOMPARE(direct.destinationPort(), 9201);
  }
};

QTEST_GUILESS_MAIN(EasyUDPSocketNetTest)
#include "EasyUDPSocketNetTest.moc"
