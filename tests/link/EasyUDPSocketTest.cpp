// Framing, group addressing and reassembly of the message socket, fed
// directly with datagrams (no network).
#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

#include "link/EasyUDPSocket.h"
#include "platform/Clock.h"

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
  QByteArray data;
};

// Records the delivered messages in their order.
class Recorder : public QObject {
 public:
  explicit Recorder(EasyUDPSocket* socket) {
    QObject::connect(socket, &EasyUDPSocket::ReceivedMessage, this,
                     [this](const QString& s, qint32 c, const QByteArray& d) {
                       events.append({s, c, d});
                     });
  }
  QList<Event> events;
};

// A message sent as datagrams of at most 65,000 bytes, as a sender of large
// messages would.
void sendInPieces(EasyUDPSocket& socket, const QString& sender, const QByteArray& bytes) {
  for (qsizetype at = 0; at < bytes.size(); at += 65000)
    socket.TakeDatagram(sender, bytes.mid(at, 65000));
}

}  // namespace

class EasyUDPSocketTest : public QObject {
  Q_OBJECT

  std::shared_ptr<platform::ManualClock> clock_;

 private slots:
  void init() {
    clock_ = std::make_shared<platform::ManualClock>();
    clock_->setUs(5'000'000);
    platform::setProgramClock(clock_);
  }
  void cleanup() { platform::setProgramClock(nullptr); }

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
    socket.TakeDatagram("10.0.0.1", m.left(5));
    QCOMPARE(rec.events.size(), 0);
    socket.TakeDatagram("10.0.0.1", m.mid(5));
    QCOMPARE(rec.events.size(), 1);
    QCOMPARE(rec.events[0].command, 301);
    QCOMPARE(rec.events[0].data, QByteArray("60\t1.5"));
    QVERIFY(socket.BufferedBytes("10.0.0.1").isEmpty());
  }

  void twoMessagesInOneDatagramComeInOrder() {
    EasyUDPSocket socket;
    Recorder rec(&socket);
    socket.TakeDatagram("10.0.0.1",
                        message(201, "a\tb") + message(302, "") + message(7, "x").left(3));
    QCOMPARE(rec.events.size(), 2);
    QCOMPARE(rec.events[0].command, 201);
    QCOMPARE(rec.events[0].data, QByteArray("a\tb"));
    QCOMPARE(rec.events[1].command, 302);
    QCOMPARE(rec.events[1].data, QByteArray());
    QCOMPARE(socket.BufferedBytes("10.0.0.1").size(), 3);  // the start of the next one waits
  }

  // Data bytes reach the handler as they were sent, whatever their encoding.
  void dataBytesArriveUnchanged() {
    EasyUDPSocket socket;
    Recorder rec(&socket);
    const QByteArray latin1(
        "\xdcn\xef"
        "code wall\t\xff\x00\x80",
        16);
    socket.TakeDatagram("10.0.0.1", message(201, latin1));
    QCOMPARE(rec.events.size(), 1);
    QCOMPARE(rec.events[0].data, latin1);
  }

  // Each datagram is parsed as it is read, so full-size datagrams that each
  // hold a complete message never add up to a refused length.
  void fullDatagramsOfCompleteMessagesAreAllDelivered() {
    EasyUDPSocket socket;
    Recorder rec(&socket);
    for (int i = 0; i < 17; ++i)
      socket.TakeDatagram("10.0.0.1", message(5, QByteArray(65000 - 8, char('a' + i))));
    QCOMPARE(rec.events.size(), 17);
    QCOMPARE(rec.events[16].data, QByteArray(65000 - 8, 'q'));
    QCOMPARE(socket.HeldSenders(), 0);
    QCOMPARE(socket.HeldBytes(), 0);
  }

  void malformedLengthsDiscardOnlyThatSender_data() {
    QTest::addColumn<QByteArray>("garbage");
    QTest::newRow("length 0") << header(0, 1) + "trailing";
    QTest::newRow("length 7") << header(7, 1) + "trailing";
    QTest::newRow("negative") << header(-5, 1);
    QTest::newRow("most negative") << header(std::numeric_limits<qint32>::min(), 1);
    QTest::newRow("length field alone, 4 bytes") << header(3, 1).left(4);
    // The frames after a bad length in its datagram are not read either.
    QTest::newRow("bad length, then a stop") << header(4, 1) + message(302, "");
  }
  void malformedLengthsDiscardOnlyThatSender() {
    QFETCH(QByteArray, garbage);
    EasyUDPSocket socket;
    Recorder rec(&socket);
    socket.TakeDatagram("10.0.0.9", garbage);
    socket.TakeDatagram("10.0.0.2", message(300, "B1") + message(300, "B2"));
    QCOMPARE(rec.events.size(), 2);
    QCOMPARE(rec.events[0].sender, QStringLiteral("10.0.0.2"));
    QCOMPARE(rec.events[1].sender, QStringLiteral("10.0.0.2"));
    QVERIFY(socket.BufferedBytes("10.0.0.9").isEmpty());
    QCOMPARE(socket.HeldSenders(), 0);
    // The bad sender is heard again once it sends a sound message.
    socket.TakeDatagram("10.0.0.9", message(302, "ok"));
    QCOMPARE(rec.events.size(), 3);
    QCOMPARE(rec.events[2].sender, QStringLiteral("10.0.0.9"));
    QCOMPARE(rec.events[2].data, QByteArray("ok"));
  }

  // A message longer than we accept, whose payload is made of stop
  // messages: none of them is delivered, and the sender's next message is.
  void payloadOfARefusedMessageIsNotReadAsMessages() {
    EasyUDPSocket socket;
    Recorder rec(&socket);
    const QByteArray stops = message(302, "").repeated(10'000'000 / 8);
    sendInPieces(socket, "10.0.0.1", header(8 + stops.size(), 7) + stops);
    socket.TakeDatagram("10.0.0.1", message(301, "10\t1"));
    QCOMPARE(rec.events.size(), 1);
    QCOMPARE(rec.events[0].command, 301);
    QCOMPARE(socket.HeldSenders(), 0);
  }

  // A stray length from the server's address: the replies that follow are
  // lost for two seconds at most, not until a megabyte (or the rest of a
  // refused message) has come.
  void strayLengthCostsTwoSecondsAtMost_data() {
    QTest::addColumn<QByteArray>("stray");
    QTest::newRow("a megabyte to wait for") << QByteArray::fromHex("00100000");
    QTest::newRow("2 GB refused") << QByteArray::fromHex("7fffffff0000012e");
  }
  void strayLengthCostsTwoSecondsAtMost() {
    QFETCH(QByteArray, stray);
    EasyUDPSocket socket;
    Recorder rec(&socket);
    socket.TakeDatagram("10.0.0.1", stray);
    for (int second = 1; second <= 10; ++second) {
      clock_->advanceUs(1'000'000);
      socket.TakeDatagram("10.0.0.1", message(301, QByteArray::number(second)));
    }
    QCOMPARE(rec.events.size(), 9);
    QCOMPARE(rec.events.first().data, QByteArray("2"));
    QCOMPARE(rec.events.last().data, QByteArray("10"));
  }

  void splitMessageWaitsUpToTwoSeconds_data() {
    QTest::addColumn<qint64>("gapUs");
    QTest::addColumn<int>("delivered");
    QTest::newRow("1.9 s") << qint64(1'900'000) << 1;
    QTest::newRow("2 s") << qint64(2'000'000) << 0;
  }
  void splitMessageWaitsUpToTwoSeconds() {
    QFETCH(qint64, gapUs);
    QFETCH(int, delivered);
    EasyUDPSocket socket;
    Recorder rec(&socket);
    const QByteArray m = message(301, "60\t1.5");
    socket.TakeDatagram("10.0.0.1", m.left(10));
    clock_->advanceUs(gapUs);
    socket.TakeDatagram("10.0.0.1", m.mid(10));
    QCOMPARE(rec.events.size(), delivered);
  }

  void fewerThanFourBytesWait() {
    EasyUDPSocket socket;
    Recorder rec(&socket);
    const QByteArray m = message(301, "1\t2");
    socket.TakeDatagram("10.0.0.1", m.left(2));
    QCOMPARE(socket.BufferedBytes("10.0.0.1").size(), 2);
    socket.TakeDatagram("10.0.0.1", m.mid(2));
    QCOMPARE(rec.events.size(), 1);
    QCOMPARE(rec.events[0].data, QByteArray("1\t2"));
  }

  // Many source addresses, each starting a message and never finishing it:
  // what is held stays under the bound, the longest waiting senders lose
  // their bytes first, and the newest still complete their messages.
  void heldBytesOfAllSendersAreBounded() {
    EasyUDPSocket socket;
    Recorder rec(&socket);
    auto address = [](int i) { return QStringLiteral("10.%1.%2.1").arg(i / 250).arg(i % 250); };
    const QByteArray m = message(301, QByteArray(4992, 'x'));
    constexpr int kSenders = 20000;  // 20 MB of unfinished messages
    for (int i = 0; i < kSenders; ++i) {
      socket.TakeDatagram(address(i), m.left(1000));
      QVERIFY(socket.HeldBytes() <= EasyUDPSocket::kMaxHeldBytes);
    }
    QVERIFY(socket.HeldBytes() > EasyUDPSocket::kMaxHeldBytes - 2000);
    socket.TakeDatagram(address(kSenders - 1), m.mid(1000));
    QCOMPARE(rec.events.size(), 1);
    QCOMPARE(rec.events[0].sender, address(kSenders - 1));
    QVERIFY(socket.BufferedBytes(address(0)).isEmpty());
    socket.TakeDatagram(address(0), m.mid(1000));  // its start was given up
    QCOMPARE(rec.events.size(), 1);
  }

  // A flood from fresh addresses leaves many senders whose time is up at
  // once. Each datagram frees only a few of them, the longest waiting first,
  // and is still delivered at once; a sender whose time is up but which is
  // not freed yet has lost its unfinished message all the same, and one
  // whose time is not up keeps it.
  void expiryIsSpreadOverDatagramsOldestFirst() {
    EasyUDPSocket socket;
    Recorder rec(&socket);
    auto address = [](int i) { return QStringLiteral("10.1.%1.%2").arg(i / 250).arg(i % 250); };
    auto held = [&](int i) { return !socket.BufferedBytes(address(i)).isEmpty(); };
    const QByteArray m = message(301, "60\t1.5");
    constexpr int kExpiring = 2000;
    for (int i = 0; i < kExpiring; ++i) {
      socket.TakeDatagram(address(i), m.left(5));
      clock_->advanceUs(100);
    }
    const QString young = QStringLiteral("10.2.0.1");
    clock_->advanceUs(1'000'000);
    socket.TakeDatagram(young, m.left(5));
    clock_->advanceUs(1'500'000);  // all the others have waited 2 s or more

    socket.TakeDatagram(QStringLiteral("10.0.0.1"), message(302, "0"));
    QCOMPARE(rec.events.size(), 1);
    const int left = socket.HeldSenders() - 1;
    QVERIFY2(left > kExpiring * 3 / 4, qPrintable(QString::number(left)));
    QVERIFY(!held(0));
    QVERIFY(held(kExpiring - 1));
    socket.TakeDatagram(address(kExpiring - 1), m.mid(5));  // too late for its start
    QCOMPARE(rec.events.size(), 1);

    // Held now: the young one, the one started again, and the expired rest.
    int datagrams = 1;
    for (int freedUpTo = kExpiring - 1 - (socket.HeldSenders() - 2); freedUpTo < kExpiring - 1;
         ++datagrams) {
      const int before = socket.HeldSenders();
      socket.TakeDatagram(QStringLiteral("10.0.0.1"), message(302, QByteArray::number(datagrams)));
      QCOMPARE(rec.events.size(), datagrams + 1);
      QCOMPARE(rec.events.last().data, QByteArray::number(datagrams));
      const int freedNow = before - socket.HeldSenders();
      QVERIFY2(freedNow > 0 && freedNow < kExpiring / 4, qPrintable(QString::number(freedNow)));
      freedUpTo += freedNow;
      // In the order they started waiting.
      QVERIFY(!held(freedUpTo - 1));
      QVERIFY(freedUpTo >= kExpiring - 1 || held(freedUpTo));
    }
    QVERIFY(datagrams > 4);
    QVERIFY(held(kExpiring - 1));  // its late rest started a message of its own
    socket.TakeDatagram(young, m.mid(5));
    QCOMPARE(rec.events.last().sender, young);
    QCOMPARE(rec.events.last().data, QByteArray("60\t1.5"));
  }

  // Between datagrams the event loop frees the rest in slices, so a flood
  // that stops does not leave its senders held until the next one.
  void expiredSendersAreAllFreedByTheEventLoop() {
    EasyUDPSocket socket;
    const QByteArray start = message(301, "60\t1.5").left(5);
    for (int i = 0; i < 5000; ++i)
      socket.TakeDatagram(QStringLiteral("10.3.%1.%2").arg(i / 250).arg(i % 250), start);
    clock_->advanceUs(EasyUDPSocket::kIncompleteMessageTimeoutUs);
    socket.TakeDatagram(QStringLiteral("10.0.0.1"), message(302, ""));
    QVERIFY(socket.HeldSenders() > 0);
    QTRY_COMPARE(socket.HeldSenders(), 0);
    QCOMPARE(socket.HeldBytes(), 0);
  }

  void messageOfExactlyTheLimitIsDelivered() {
    EasyUDPSocket socket;
    Recorder rec(&socket);
    const QByteArray data(EasyUDPSocket::kMaxMessageBytes - 8, 'y');
    sendInPieces(socket, "10.0.0.1", message(5, data));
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
