// Framing, group addressing and reassembly of the message socket, fed
// directly with datagrams (no network).
#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

#include "link/EasyUDPSocket.h"

namespace {

QByteArray header(qint32 length, qint32 command) {
  QByteArray bytes(8, '\0');
  qToBigEndian<qint32>(length, bytes.data());
  qToBigEndian<qint32>(command, bytes.data() + 4);
  return bytes;
}

QByteArray message(qint32 command, const QByteArray& data) {
  return header(8 + data.size(), command) + data;
}

struct Event {
  QString sender;
  qint32 command;
  QString data;
};

// Records the delivered messages, with the pass-relative order intact.
class Recorder : public QObject {
 public:
  explicit Recorder(EasyUDPSocket* socket) {
    QObject::connect(socket, &EasyUDPSocket::ReceivedMessage, this,
                     [this](const QString& s, qint32 c, const QString& d) {
                       events.append({s, c, d});
                     });
  }
  QList<Event> events;
};

}  // namespace

class EasyUDPSocketTest : public QObject {
  Q_OBJECT
 private slots:
  void framing_data() {
    QTest::addColumn<qint32>("command");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("empty data") << 300 << QString() << QByteArray::fromHex("000000080000012c");
    QTest::newRow("text") << 200 << QStringLiteral("Hello servers.")
                          << QByteArray::fromHex("00000016000000c8") + "Hello servers.";
    QTest::newRow("negative command")
        << -2 << QStringLiteral("a") << QByteArray::fromHex("00000009fffffffe") + "a";
    QTest::newRow("tab fields") << 301 << QStringLiteral("60\t12.5")
                                << QByteArray::fromHex("0000000f0000012d") + "60\t12.5";
  }
  void framing() {
    QFETCH(qint32, command);
    QFETCH(QString, data);
    QFETCH(QByteArray, expected);
    QCOMPARE(EasyUDPSocket::CreatePacket(command, data), expected);
  }

  void groupAddressOfHash_data() {
    QTest::addColumn<qint32>("h");
    QTest::addColumn<QString>("address");
    QTest::newRow("0") << 0 << "224.0.0.0";
    QTest::newRow("1") << 1 << "224.0.1.2";
    QTest::newRow("1000") << 1000 << "227.3.235.208";
    QTest::newRow("-1") << -1 << "238.254.254.254";
    QTest::newRow("-1000") << -1000 << "235.251.20.48";
  }
  void groupAddressOfHash() {
    QFETCH(qint32, h);
    QFETCH(QString, address);
    QCOMPARE(EasyUDPSocket::GroupAddressOfHash(h), address);
  }

  // Expected values computed separately with a few lines of Python from the
  // hash rule (lower-case, h = h*31 + code wrapping at 32 bits, truncating
  // remainder by 2^24, then the octet step).
  void hashGroupNameToIP_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::newRow("server group") << "Plenova_Server_100"
                                  << "227.47.210.190";
    QTest::newRow("client group") << "Plenova_Client_100"
                                  << "227.252.155.206";
    QTest::newRow("upper case hashes as lower") << "PLENOVA_SERVER_100"
                                                << "227.47.210.190";
    QTest::newRow("another version") << "Plenova_Server_120"
                                     << "228.48.17.58";
    QTest::newRow("empty name") << ""
                                << "224.0.0.0";
    QTest::newRow("one letter") << "a"
                                << "224.0.97.194";
    QTest::newRow("multicast address unchanged") << "224.1.2.3"
                                                 << "224.1.2.3";
    QTest::newRow("class D upper bound unchanged") << "239.255.255.255"
                                                   << "239.255.255.255";
    QTest::newRow("unicast hashed") << "223.1.2.3"
                                    << "230.211.213.254";
    QTest::newRow("two dots hashed") << "224.1.2"
                                     << "237.138.9.118";
    QTest::newRow("four dots hashed") << "224.1.2.3.4"
                                      << "231.237.173.12";
  }
  void hashGroupNameToIP() {
    QFETCH(QString, name);
    QFETCH(QString, address);
    EasyUDPSocket socket;
    QCOMPARE(socket.HashGroupNameToIP(name), address);
  }

  void isClassDAddress_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("classD");
    QTest::newRow("224.1.2.3") << "224.1.2.3" << true;
    QTest::newRow("239.255.255.255") << "239.255.255.255" << true;
    QTest::newRow("223.1.2.3") << "223.1.2.3" << false;
    QTest::newRow("240.1.2.3") << "240.1.2.3" << false;
    QTest::newRow("224.1.2") << "224.1.2" << false;
    QTest::newRow("224.1.2.3.4") << "224.1.2.3.4" << false;
    QTest::newRow("letters") << "224.a.2.3" << false;
    QTest::newRow("group name") << "Plenova_Client_100" << false;
    QTest::newRow("space") << "224.1.2.3 " << false;
    QTest::newRow("256 in middle") << "224.256.2.3" << false;
    QTest::newRow("256 at end") << "224.1.2.256" << false;
    QTest::newRow("huge number") << "224.1.2.99999999999999999999" << false;
    QTest::newRow("empty text") << "" << false;
    QTest::newRow("empty later numbers count as 0") << "224..." << true;
    QTest::newRow("empty first number is 0") << ".1.2.3" << false;
    QTest::newRow("leading zeros") << "0224.001.002.003" << true;
  }
  void isClassDAddress() {
    QFETCH(QString, text);
    QFETCH(bool, classD);
    QCOMPARE(EasyUDPSocket::IsClassDAddress(text), classD);
  }

  void splitMessageWaitsForItsRest() {
    EasyUDPSocket socket;
    Recorder rec(&socket);
    const QByteArray m = message(301, "60\t1.5");
    socket.AppendDatagram("10.0.0.1", m.left(5));
    socket.ProcessData();
    QCOMPARE(rec.events.size(), 0);
    socket.AppendDatagram("10.0.0.1", m.mid(5));
    socket.ProcessData();
    QCOMPARE(rec.events.size(), 1);
    QCOMPARE(rec.events[0].command, 301);
    QCOMPARE(rec.events[0].data, QStringLiteral("60\t1.5"));
    QVERIFY(socket.BufferedBytes("10.0.0.1").isEmpty());
  }

  void twoMessagesInOneDatagramComeInOrder() {
    EasyUDPSocket socket;
    Recorder rec(&socket);
    socket.AppendDatagram("10.0.0.1",
                          message(201, "a\tb") + message(302, "") + message(7, "x").left(3));
    socket.ProcessData();
    QCOMPARE(rec.events.size(), 2);
    QCOMPARE(rec.events[0].command, 201);
    QCOMPARE(rec.events[0].data, QStringLiteral("a\tb"));
    QCOMPARE(rec.events[1].command, 302);
    QCOMPARE(rec.events[1].data, QString());
    QCOMPARE(socket.BufferedBytes("10.0.0.1").size(), 3);  // the start of the next one waits
  }

  void sendersInterleaveOneMessagePerPass() {
    EasyUDPSocket socket;
    Recorder rec(&socket);
    socket.AppendDatagram("10.0.0.1", message(1, "A1") + message(2, "A2"));
    socket.AppendDatagram("10.0.0.2", message(3, "B1"));
    socket.ProcessData();
    QCOMPARE(rec.events.size(), 3);
    QCOMPARE(rec.events[0].data, QStringLiteral("A1"));
    QCOMPARE(rec.events[1].data, QStringLiteral("B1"));
    QCOMPARE(rec.events[2].data, QStringLiteral("A2"));
    QCOMPARE(rec.events[1].sender, QStringLiteral("10.0.0.2"));
  }

  void malformedLengthsDiscardOnlyThatSender_data() {
    QTest::addColumn<QByteArray>("garbage");
    QTest::newRow("length 0") << header(0, 1) + "trailing";
    QTest::newRow("length 7") << header(7, 1) + "trailing";
    QTest::newRow("negative") << header(-5, 1);
    QTest::newRow("most negative") << header(std::numeric_limits<qint32>::min(), 1);
    QTest::newRow("above the cap") << header(EasyUDPSocket::kMaxBufferedBytesPerSender + 1, 1);
    QTest::newRow("length field alone, 4 bytes") << header(3, 1).left(4);
  }
  void malformedLengthsDiscardOnlyThatSender() {
    QFETCH(QByteArray, garbage);
    EasyUDPSocket socket;
    Recorder rec(&socket);
    socket.AppendDatagram("10.0.0.9", garbage);
    socket.AppendDatagram("10.0.0.2", message(300, "B1") + message(300, "B2"));
    socket.ProcessData();
    QCOMPARE(rec.events.size(), 2);
    QCOMPARE(rec.events[0].sender, QStringLiteral("10.0.0.2"));
    QCOMPARE(rec.events[1].sender, QStringLiteral("10.0.0.2"));
    QVERIFY(socket.BufferedBytes("10.0.0.9").isEmpty());
    // The bad sender is heard again once it sends a sound message.
    socket.AppendDatagram("10.0.0.9", message(302, "ok"));
    socket.ProcessData();
    QCOMPARE(rec.events.size(), 3);
    QCOMPARE(rec.events[2].sender, QStringLiteral("10.0.0.9"));
    QCOMPARE(rec.events[2].data, QStringLiteral("ok"));
  }

  void fewerThanFourBytesWait() {
    EasyUDPSocket socket;
    Recorder rec(&socket);
    const QByteArray m = message(301, "1\t2");
    socket.AppendDatagram("10.0.0.1", m.left(2));
    socket.ProcessData();
    QCOMPARE(socket.BufferedBytes("10.0.0.1").size(), 2);
    socket.AppendDatagram("10.0.0.1", m.mid(2));
    socket.ProcessData();
    QCOMPARE(rec.events.size(), 1);
    QCOMPARE(rec.events[0].data, QStringLiteral("1\t2"));
  }

  void senderHoldsAtMostTheCap() {
    EasyUDPSocket socket;
    Recorder rec(&socket);
    // A legal length at the cap that never completes, then more than the cap.
    const QByteArray chunk(60000, 'x');
    socket.AppendDatagram("10.0.0.9", header(EasyUDPSocket::kMaxBufferedBytesPerSender, 1));
    for (int i = 0; i < 20; ++i) {
      socket.AppendDatagram("10.0.0.9", chunk);
      QVERIFY(socket.BufferedBytes("10.0.0.9").size() <= EasyUDPSocket::kMaxBufferedBytesPerSender);
    }
    socket.AppendDatagram("10.0.0.2", message(300, "B"));
    socket.ProcessData();
    QCOMPARE(rec.events.size(), 1);
    QCOMPARE(rec.events[0].sender, QStringLiteral("10.0.0.2"));
  }

  void messageOfExactlyTheCapIsDelivered() {
    EasyUDPSocket socket;
    Recorder rec(&socket);
    const QByteArray data(EasyUDPSocket::kMaxBufferedBytesPerSender - 8, 'y');
    const QByteArray m = message(5, data);
    for (qsizetype at = 0; at < m.size(); at += 65000)
      socket.AppendDatagram("10.0.0.1", m.mid(at, 65000));
    socket.ProcessData();
    QCOMPARE(rec.events.size(), 1);
    QCOMPARE(rec.events[0].data.size(), data.size());
  }

  void closedSocketSendsNothingSilently() {
    EasyUDPSocket socket;  // never bound
    QSignalSpy errors(&socket, &EasyUDPSocket::Error);
    QVERIFY(!socket.IsOpen());
    socket.SendMessageToGroup("Plenova_Server_100", 200, "Hello servers.");
    socket.SendMessageToIndividual("127.0.0.1", 300, "Give me a time please.");
    socket.Register("Plenova_Client_100");
    QCOMPARE(errors.size(), 0);
  }
};

QTEST_GUILESS_MAIN(EasyUDPSocketTest)
#include "EasyUDPSocketTest.moc"
