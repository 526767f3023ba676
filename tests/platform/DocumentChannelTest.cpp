// The hand-over of documents to the running instance: what a second start
// sends arrives whole and in order; what is not a well-formed request is
// dropped unanswered and the channel goes on serving; a folder that others
// could enter is refused on both sides.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include "platform/DocumentChannel.h"

using platform::DocumentChannel;

namespace {

QByteArray request(const QByteArray& magic, quint32 length, const QByteArray& payload) {
  char bytes[4];
  qToBigEndian(length, bytes);
  return magic + QByteArray(bytes, 4) + payload;
}

QByteArray request(const QByteArray& payload) {
  return request("PNVD", quint32(payload.size()), payload);
}

}  // namespace

class DocumentChannelTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> scratch_;
  QString folder_;  // private: ours, mode 0700
  QString socket_;

  // Sends from another thread, as a second process would, while this
  // thread's event loop serves; the paths received, in order.
  static bool sendWhileServing(const QString& socket, const QStringList& paths, int timeoutMs,
                               QSignalSpy* received = nullptr) {
    auto sent = std::async(std::launch::async,
                           [&] { return DocumentChannel::send(socket, paths, timeoutMs); });
    while (sent.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (received) QCoreApplication::processEvents();  // the queued signal
    return sent.get();
  }
  static QStringList receivedPaths(const QSignalSpy& spy) {
    QStringList all;
    for (const QList<QVariant>& signal : spy) all += signal.at(0).toStringList();
    return all;
  }

 private slots:
  void init() {
    scratch_ = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch_->isValid());
    folder_ = scratch_->filePath("run");
    QVERIFY(QDir().mkdir(folder_));
    QCOMPARE(::chmod(QFile::encodeName(folder_), 0700), 0);
    socket_ = folder_ + "/Plenova Documents";
  }

  void pathsArriveWholeAndInOrder_data() {
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<int>("requests");  // how many requests carry them
    QTest::newRow("one") << QStringList{"/home/op/wall.pnv"} << 1;
    QTest::newRow("several, with blanks, tabs, line breaks and non-ASCII names")
        << QStringList{"/home/op/My Preset.pnv", "/home/op/a\tb.pnv", "/home/op/line\nbreak.pnv",
                       "/home/op/Prés ét 日本.pnv", "/x"}
        << 1;
    // More than one request may carry: 1,000 paths of 100 bytes.
    QStringList many;
    for (int i = 0; i < 1000; ++i)
      many << QStringLiteral("/wall/%1.pnv").arg(i, 91, 10, QLatin1Char('0'));
    QTest::newRow("more than one request holds") << many << 2;
  }
  void pathsArriveWholeAndInOrder() {
    QFETCH(QStringList, paths);
    QFETCH(int, requests);
    DocumentChannel channel;
    QVERIFY(channel.listen(socket_));
    QSignalSpy received(&channel, &DocumentChannel::documentsReceived);
    QVERIFY(sendWhileServing(socket_, paths, 5000, &received));
    QTRY_COMPARE(receivedPaths(received), paths);
    QCOMPARE(received.size(), requests);
  }

  // Each bad request is dropped without an answer and without a signal; the
  // channel then takes the next good request.
  void badRequestsAreDropped_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("another magic") << request("PNVX", 6, QByteArray("/a.pnv\0", 7));
    QTest::newRow("a length beyond the cap, announced")
        << request("PNVD", DocumentChannel::kMaxPayloadBytes + 1, "/a");
    QTest::newRow("a payload beyond the cap, sent")
        << request("PNVD", DocumentChannel::kMaxPayloadBytes + 1,
                   "/" + QByteArray(DocumentChannel::kMaxPayloadBytes, 'a') + '\0');
    QTest::newRow("a flood of 4 MiB after a short length")
        << request("PNVD", 100, QByteArray(4 << 20, '/'));
    QTest::newRow("no payload") << request(QByteArray());
    QTest::newRow("a relative path") << request(QByteArray("a.pnv\0", 6));
    QTest::newRow("an empty path") << request(QByteArray("/a.pnv\0\0", 8));
    QTest::newRow("no NUL after the last path") << request(QByteArray("/a.pnv"));
    QTest::newRow("not UTF-8") << request(QByteArray("/\xff\xfe.pnv\0", 8));
    QTest::newRow("more bytes than announced")
        << request("PNVD", 7, QByteArray("/a.pnv\0/b.pnv\0", 14));
  }
  void badRequestsAreDropped() {
    QFETCH(QByteArray, bytes);
    DocumentChannel channel;
    QVERIFY(channel.listen(socket_));
    QSignalSpy received(&channel, &DocumentChannel::documentsReceived);

    QLocalSocket bad;
    bad.connectToServer(socket_);
    QVERIFY(bad.waitForConnected(5000));
    bad.write(bytes);
    // Dropped well before the connection's time limit would end it.
    QTRY_COMPARE_WITH_TIMEOUT(bad.state(), QLocalSocket::UnconnectedState,
                              DocumentChannel::kConnectionLimitMs - 1000);
    QCOMPARE(bad.readAll(), QByteArray());
    QCoreApplication::processEvents();
    QCOMPARE(received.size(), 0);

    QVERIFY(sendWhileServing(socket_, {"/home/op/next.pnv"}, 5000, &received));
    QTRY_COMPARE(receivedPaths(received), QStringList{"/home/op/next.pnv"});
  }

  // A sender that stops half-way keeps its connection only for the limit,
  // and does not hold up others meanwhile.
  void aStalledConnectionIsEndedAndServesOthersMeanwhile() {
    DocumentChannel channel;
    QVERIFY(channel.listen(socket_));
    QSignalSpy received(&channel, &DocumentChannel::documentsReceived);
    QLocalSocket stalled;
    stalled.connectToServer(socket_);
    QVERIFY(stalled.waitForConnected(5000));
    stalled.write(request("PNVD", 100, "/half"));
    QVERIFY(sendWhileServing(socket_, {"/home/op/other.pnv"}, 5000, &received));
    QTRY_COMPARE(receivedPaths(received), QStringList{"/home/op/other.pnv"});
    QCOMPARE(stalled.state(), QLocalSocket::ConnectedState);
    QTRY_COMPARE_WITH_TIMEOUT(stalled.state(), QLocalSocket::UnconnectedState,
                              DocumentChannel::kConnectionLimitMs + 2000);
    QCOMPARE(stalled.readAll(), QByteArray());
  }

  // A socket file left by an instance that crashed does not stop the next
  // one from listening.
  void aStaleSocketIsReplaced() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socket_);
    qstrncpy(address.sun_path, path.constData(), sizeof address.sun_path);
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);  // bound, never listened, never removed
    QVERIFY(QFileInfo::exists(socket_));
    QVERIFY(!DocumentChannel::send(socket_, {"/a.pnv"}, 300));

    DocumentChannel channel;
    QVERIFY(channel.listen(socket_));
    QSignalSpy received(&channel, &DocumentChannel::documentsReceived);
    QVERIFY(sendWhileServing(socket_, {"/home/op/after.pnv"}, 5000, &received));
    QTRY_COMPARE(receivedPaths(received), QStringList{"/home/op/after.pnv"});
  }

  void withoutAListenerNothingIsAcknowledged() {
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!DocumentChannel::send(socket_, {"/a.pnv"}, 500));
    QVERIFY(timer.elapsed() >= 400);  // tried until the time was up
    QVERIFY(timer.elapsed() < 3000);
  }

  void relativePathsAreNotSent() {
    DocumentChannel channel;
    QVERIFY(channel.listen(socket_));
    QSignalSpy received(&channel, &DocumentChannel::documentsReceived);
    QVERIFY(!sendWhileServing(socket_, {"/a.pnv", "b.pnv"}, 1000));
    QCoreApplication::processEvents();
    QCOMPARE(received.size(), 0);
  }

  // A folder that another user could enter or own is used by neither side.
  void aFolderThatIsNotPrivateIsRefused_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("open to the group and others") << "mode";
    QTest::newRow("a link to a private folder") << "link";
    QTest::newRow("owned by another user") << "owner";
  }
  void aFolderThatIsNotPrivateIsRefused() {
    QFETCH(QString, how);
    QString folder = folder_;
    if (how == "mode") {
      QCOMPARE(::chmod(QFile::encodeName(folder), 0755), 0);
    } else if (how == "link") {
      folder = scratch_->filePath("link");
      QVERIFY(QFile::link(folder_, folder));
    } else {
      if (::geteuid() != 0) QSKIP("only root can give a folder to another user");
      QCOMPARE(::chown(QFile::encodeName(folder), 65534, 65534), 0);
    }
    const QString socket = folder + "/Plenova Documents";
    DocumentChannel channel;
    QVERIFY(!channel.listen(socket));
    QVERIFY(!channel.isListening());
    QVERIFY(!QFileInfo::exists(socket));

    // A listener made while the folder was private is not sent to once it
    // is not.
    QCOMPARE(::chmod(QFile::encodeName(folder_), 0700), 0);
    QCOMPARE(::chown(QFile::encodeName(folder_), ::geteuid(), ::getegid()), 0);
    QVERIFY(channel.listen(folder_ + "/Plenova Documents"));
    if (how == "mode") QCOMPARE(::chmod(QFile::encodeName(folder), 0755), 0);
    if (how == "owner") QCOMPARE(::chown(QFile::encodeName(folder), 65534, 65534), 0);
    QSignalSpy received(&channel, &DocumentChannel::documentsReceived);
    QVERIFY(!sendWhileServing(socket, {"/a.pnv"}, 1000));
    QCoreApplication::processEvents();
    QCOMPARE(received.size(), 0);
  }
};

QTEST_GUILESS_MAIN(DocumentChannelTest)
#include "DocumentChannelTest.moc"
