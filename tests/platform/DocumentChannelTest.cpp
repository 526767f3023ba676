// The hand-over of documents to the running instance: what a second start
// sends arrives whole and in order; what is not a well-formed request is
// dropped unanswered and the channel goes on serving; both ends agree on
// whether a request was taken, however late the channel answers; floods of
// connections and of documents are bounded and never stop the channel; a
// folder that others could enter is refused on both sides; the startup
// notification id of the launch comes along, also past an instance that
// knows no ids.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <sys/resource.h>

#include <chrono>
#include <future>
#include <thread>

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

QByteArray startupFrame(const QByteArray& id) {
  return request("PNVS", quint32(id.size()), id);
}

// An instance of an earlier version, which knew only frames of paths: it
// reads each request to its end and takes it (acknowledges it) only when
// every frame is one of paths; otherwise it closes without an answer.
// Serves the given number of connections on its own thread.
class EarlierInstance {
 public:
  EarlierInstance(const QString& socketPath, int connections) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, QFile::encodeName(socketPath).constData(), sizeof address.sun_path);
    listening_ = listener_ >= 0 &&
                 ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(listener_, 8) == 0;
    if (listening_) thread_ = std::thread([this, connections] { serve(connections); });
  }
  ~EarlierInstance() {
    stop();
    if (listener_ >= 0) ::close(listener_);
  }
  bool isListening() const { return listening_; }
  // The requests it took, in the order they came, once the sender is done.
  QList<QByteArray> taken() {
    stop();
    return taken_;
  }
  int refused() {
    stop();
    return refused_;
  }

 private:
  // Connections not served yet are not waited for.
  void stop() {
    if (!thread_.joinable()) return;
    ::shutdown(listener_, SHUT_RDWR);  // ends a waiting accept
    thread_.join();
  }
  void serve(int connections) {
    for (int i = 0; i < connections; ++i) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      QByteArray bytes;
      char buffer[4096];
      ssize_t n;
      while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) bytes.append(buffer, n);
      bool known = !bytes.isEmpty();
      for (qsizetype at = 0; known && at < bytes.size();) {
        known = bytes.mid(at, 4) == "PNVD" && at + 8 <= bytes.size();
        if (known) at += 8 + qsizetype(qFromBigEndian<quint32>(bytes.constData() + at + 4));
      }
      if (known) {
        ::send(fd, "\x06", 1, MSG_NOSIGNAL);
        taken_ << bytes;
      } else {
        ++refused_;
      }
      ::close(fd);
    }
  }
  int listener_ = -1;
  bool listening_ = false;
  std::thread thread_;
  QList<QByteArray> taken_;
  int refused_ = 0;
};

}  // namespace

class DocumentChannelTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> scratch_;
  QString folder_;  // private: ours, mode 0700
  QString socket_;

  // Sends from another thread, as a second process would, while this
  // thread's event loop serves.
  static bool sendWhileServing(const QString& socket, const QByteArrayList& paths, int timeoutMs,
                               const QByteArray& startupId = {}) {
    auto sent = std::async(std::launch::async, [&] {
      return DocumentChannel::send(socket, paths, timeoutMs, startupId);
    });
    while (sent.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return sent.get();
  }
  // The documents taken so far, in order.
  static QByteArrayList taken(DocumentChannel& channel) {
    QByteArrayList all;
    while (channel.hasDocuments()) all << channel.takeDocument();
    return all;
  }
  // A connection that has sent the bytes and keeps its end open.
  static std::unique_ptr<QLocalSocket> connection(const QString& socket, const QByteArray& bytes) {
    auto peer = std::make_unique<QLocalSocket>();
    peer->connectToServer(socket);
    if (!peer->waitForConnected(5000)) return nullptr;
    peer->write(bytes);
    peer->waitForBytesWritten(5000);
    return peer;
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
    QTest::addColumn<QByteArrayList>("paths");
    QTest::newRow("one") << QByteArrayList{"/home/op/wall.pnv"};
    QTest::newRow("several, with blanks, tabs, line breaks and non-ASCII names")
        << QByteArrayList{"/home/op/My Preset.pnv", "/home/op/a\tb.pnv", "/home/op/line\nbreak.pnv",
                          QStringLiteral("/home/op/Prés ét 日本.pnv").toUtf8(), "/x"};
    // The file system's bytes, whatever the locale makes of them.
    QTest::newRow("a name that is not UTF-8") << QByteArrayList{"/home/op/caf\xe9.pnv"};
    // More than one frame carries: 1,000 paths of 100 bytes; taken at once.
    QByteArrayList many;
    for (int i = 0; i < 1000; ++i) many << "/wall/" + QByteArray::number(i).rightJustified(91, '0');
    QTest::newRow("more than one frame holds") << many;
  }
  void pathsArriveWholeAndInOrder() {
    QFETCH(QByteArrayList, paths);
    DocumentChannel channel;
    QVERIFY(channel.listen(socket_));
    QSignalSpy arrived(&channel, &DocumentChannel::documentsArrived);
    QVERIFY(sendWhileServing(socket_, paths, 5000));
    QTRY_COMPARE(arrived.size(), 1);
    QCOMPARE(taken(channel), paths);
  }

  // The launch's id arrives with the documents of its request; requests
  // without one add none. An id that no request can carry is left out and
  // the documents are taken all the same.
  void startupIdsComeWithTheirDocuments() {
    DocumentChannel channel;
    QVERIFY(channel.listen(socket_));
    const QByteArray id = "gnome-shell/Files/2290-0-wall_TIME9417324";
    const QByteArray quoted = "kde \"launcher\" \\ 7_TIME12";
    QVERIFY(sendWhileServing(socket_, {"/home/op/a.pnv", "/home/op/b.pnv"}, 5000, id));
    QVERIFY(sendWhileServing(socket_, {"/home/op/c.pnv"}, 5000));
    QVERIFY(sendWhileServing(socket_, {"/home/op/d.pnv"}, 5000, quoted));
    QCOMPARE(channel.takeStartupIds(), (QByteArrayList{id, quoted}));
    QCOMPARE(channel.takeStartupIds(), QByteArrayList{});
    QCOMPARE(taken(channel), (QByteArrayList{"/home/op/a.pnv", "/home/op/b.pnv", "/home/op/c.pnv",
                                             "/home/op/d.pnv"}));

    const QByteArray tooLong = "x_TIME1" + QByteArray(DocumentChannel::kMaxStartupIdBytes, '1');
    QVERIFY(sendWhileServing(socket_, {"/home/op/e.pnv"}, 5000, tooLong));
    QVERIFY(sendWhileServing(socket_, {"/home/op/f.pnv"}, 5000, "line\nbreak_TIME5"));
    QCOMPARE(channel.takeStartupIds(), QByteArrayList{});
    QCOMPARE(taken(channel), (QByteArrayList{"/home/op/e.pnv", "/home/op/f.pnv"}));
  }

  // An instance of an earlier version still runs (the program was updated
  // meanwhile): it refuses the request with the id, and takes the same
  // documents without it.
  void anEarlierInstanceTakesTheDocumentsWithoutTheId() {
    EarlierInstance earlier(socket_, 2);
    QVERIFY(earlier.isListening());
    QVERIFY(DocumentChannel::send(socket_, {"/home/op/a.pnv"}, 5000, "launch_TIME77"));
    QCOMPARE(earlier.taken(), QList<QByteArray>{request(QByteArray("/home/op/a.pnv\0", 15))});
    QCOMPARE(earlier.refused(), 1);
  }

  // Each bad request is dropped without an answer and without a document;
  // the channel then takes the next good request.
  void badRequestsAreDropped_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("endWriting");  // the sender half-closes after the bytes
    const QByteArray one = request(QByteArray("/a.pnv\0", 7));
    const QByteArray id = startupFrame("launch_TIME5");
    QTest::newRow("a startup id without documents") << id << true;
    QTest::newRow("two startup ids") << id + id + one << true;
    QTest::newRow("a startup id after the documents") << one + id << true;
    QTest::newRow("an empty startup id") << startupFrame(QByteArray()) + one << true;
    QTest::newRow("a startup id longer than the cap")
        << startupFrame(QByteArray(DocumentChannel::kMaxStartupIdBytes + 1, 'a')) + one << true;
    QTest::newRow("a startup id with a control byte") << startupFrame("a\tb_TIME5") + one << true;
    QTest::newRow("a startup id that holds a NUL")
        << startupFrame(QByteArray("a\0b", 3)) + one << true;
    QTest::newRow("another magic") << request("PNVX", 7, QByteArray("/a.pnv\0", 7)) << false;
    QTest::newRow("a length beyond the cap, announced")
        << request("PNVD", DocumentChannel::kMaxPayloadBytes + 1, "/a") << false;
    QTest::newRow("a payload beyond the cap, sent")
        << request("PNVD", DocumentChannel::kMaxPayloadBytes + 1,
                   "/" + QByteArray(DocumentChannel::kMaxPayloadBytes, 'a') + '\0')
        << false;
    QByteArray tooMany;  // every frame full, one frame more than a request holds
    const QByteArray full =
        request("/" + QByteArray(DocumentChannel::kMaxPayloadBytes - 2, 'a') + '\0');
    for (qsizetype i = 0;
         i <= DocumentChannel::kMaxRequestBytes / DocumentChannel::kMaxPayloadBytes; ++i)
      tooMany += full;
    QTest::newRow("more frames than a request holds") << tooMany << true;
    QTest::newRow("a flood of 4 MiB after a short length")
        << request("PNVD", 100, QByteArray(4 << 20, '/')) << false;
    QTest::newRow("an empty frame") << request(QByteArray()) << false;
    QTest::newRow("a relative path") << request(QByteArray("a.pnv\0", 6)) << false;
    QTest::newRow("an empty path") << request(QByteArray("/a.pnv\0\0", 8)) << false;
    QTest::newRow("no NUL after the last path") << request(QByteArray("/a.pnv")) << false;
    QTest::newRow("more bytes than announced")
        << request("PNVD", 7, QByteArray("/a.pnv\0/b.pnv\0/c.pnv\0", 21)) << false;
    QTest::newRow("ended inside a frame") << one.chopped(2) << true;
    QTest::newRow("a good frame and then part of a header") << one + "PNV" << true;
    QTest::newRow("ended before any frame") << QByteArray() << true;
  }
  void badRequestsAreDropped() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, endWriting);
    DocumentChannel channel;
    QVERIFY(channel.listen(socket_));
    QSignalSpy arrived(&channel, &DocumentChannel::documentsArrived);

    const int bad = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    QVERIFY(bad >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, QFile::encodeName(socket_).constData(), sizeof address.sun_path);
    QCOMPARE(::connect(bad, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Written while the channel reads; what it does not read is lost with
    // the connection.
    qsizetype sent = 0;
    bool ended = false;
    QElapsedTimer timer;
    timer.start();
    QByteArray answer;
    bool dropped = false;
    while (!dropped && timer.elapsed() < DocumentChannel::kConnectionLimitMs - 1000) {
      if (sent < bytes.size()) {
        const ssize_t w = ::send(bad, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (w > 0) sent += w;
      } else if (endWriting && !ended) {
        ended = ::shutdown(bad, SHUT_WR) == 0;
      }
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      char byte = 0;
      const ssize_t n = ::recv(bad, &byte, 1, MSG_DONTWAIT);
      if (n > 0) answer += byte;
      dropped = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    ::close(bad);
    // Dropped well before the connection's time limit would end it.
    QVERIFY(dropped);
    QCOMPARE(answer, QByteArray());
    QCoreApplication::processEvents();
    QCOMPARE(arrived.size(), 0);
    QVERIFY(!channel.hasDocuments());

    QVERIFY(sendWhileServing(socket_, {"/home/op/next.pnv"}, 5000));
    QTRY_COMPARE(arrived.size(), 1);
    QCOMPARE(taken(channel), QByteArrayList{"/home/op/next.pnv"});
  }

  // A sender that stops half-way keeps its connection only for the limit,
  // and does not hold up others meanwhile.
  void aStalledConnectionIsEndedAndServesOthersMeanwhile() {
    DocumentChannel channel;
    QVERIFY(channel.listen(socket_));
    auto stalled = connection(socket_, request("PNVD", 100, "/half"));
    QVERIFY(stalled);
    QVERIFY(sendWhileServing(socket_, {"/home/op/other.pnv"}, 5000));
    QCOMPARE(taken(channel), QByteArrayList{"/home/op/other.pnv"});
    QCOMPARE(stalled->state(), QLocalSocket::ConnectedState);
    QTRY_COMPARE_WITH_TIMEOUT(stalled->state(), QLocalSocket::UnconnectedState,
                              DocumentChannel::kConnectionLimitMs + 2000);
    QCOMPARE(stalled->readAll(), QByteArray());
  }

  // The running instance was stopped (a debugger, kill -STOP, a machine
  // under swap) for longer than the sender waits: the sender has reported
  // that nothing was taken, so when the instance goes on it takes nothing
  // either, though the whole request waits for it in the connection. One
  // that answers in time is taken as usual afterwards.
  void aRequestItsSenderGaveUpOnIsNotTaken() {
    DocumentChannel channel;
    QVERIFY(channel.listen(socket_));
    QSignalSpy arrived(&channel, &DocumentChannel::documentsArrived);
    // This thread serves nothing meanwhile: the instance is stopped.
    QVERIFY(!DocumentChannel::send(socket_, {"/home/op/late.pnv"}, 500));
    QTest::qWait(500);
    QCOMPARE(arrived.size(), 0);
    QVERIFY(!channel.hasDocuments());
    QVERIFY(sendWhileServing(socket_, {"/home/op/in time.pnv"}, 5000));
    QTRY_COMPARE(arrived.size(), 1);
    QCOMPARE(taken(channel), QByteArrayList{"/home/op/in time.pnv"});
  }

  // Connections past the few served at once are closed at once; once the
  // served ones end (here at their time limit), a sender that kept trying
  // gets through.
  void connectionsPastTheLimitAreClosedAtOnce() {
    DocumentChannel channel;
    QVERIFY(channel.listen(socket_));
    std::vector<std::unique_ptr<QLocalSocket>> stalled;
    for (int i = 0; i < DocumentChannel::kMaxConnections; ++i) {
      stalled.push_back(connection(socket_, "PNVD"));
      QVERIFY(stalled.back());
    }
    QTest::qWait(200);  // all of them taken in by the channel
    auto extra = connection(socket_, "PNVD");
    QVERIFY(extra);
    QTRY_COMPARE_WITH_TIMEOUT(extra->state(), QLocalSocket::UnconnectedState,
                              DocumentChannel::kConnectionLimitMs - 1000);
    for (const auto& served : stalled) QCOMPARE(served->state(), QLocalSocket::ConnectedState);
    QVERIFY(sendWhileServing(socket_, {"/home/op/through.pnv"},
                             DocumentChannel::kConnectionLimitMs + 5000));
    QCOMPARE(taken(channel), QByteArrayList{"/home/op/through.pnv"});
  }

  // With no descriptor left for a connection the channel cannot take it in,
  // but keeps its socket and takes it once descriptors are free again.
  void theChannelListensOnWithoutDescriptors() {
    DocumentChannel channel;
    QVERIFY(channel.listen(socket_));
    rlimit limit{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit usual = limit;
    auto waiting = connection(socket_, QByteArray());
    QVERIFY(waiting);
    // No descriptor above the ones open now.
    const int probe = ::dup(0);
    QVERIFY(probe >= 0);
    ::close(probe);
    limit.rlim_cur = rlim_t(probe);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    auto more = connection(socket_, QByteArray());  // takes the last descriptor
    QTest::qWait(300);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &usual), 0);
    QVERIFY(channel.isListening());
    QVERIFY(QFileInfo::exists(socket_));
    waiting.reset();
    more.reset();
    QVERIFY(sendWhileServing(socket_, {"/home/op/after.pnv"}, 5000));
    QCOMPARE(taken(channel), QByteArrayList{"/home/op/after.pnv"});
  }

  // Documents taken and not yet handed on are bounded: a request that does
  // not fit beside them is not taken and its sender is told so; once they
  // are handed on, there is room again.
  void theWaitingDocumentsAreBounded() {
    DocumentChannel channel;
    QVERIFY(channel.listen(socket_));
    QByteArrayList full;  // exactly the most that may wait
    const qsizetype pathBytes = 1024;
    for (qsizetype i = 0; i < DocumentChannel::kMaxWaitingBytes / pathBytes; ++i)
      full << "/" + QByteArray::number(i).rightJustified(pathBytes - 2, '0');
    QVERIFY(sendWhileServing(socket_, full, 5000));
    QVERIFY(!sendWhileServing(socket_, {"/home/op/one more.pnv"}, 1000));
    QCOMPARE(taken(channel), full);
    QVERIFY(sendWhileServing(socket_, {"/home/op/one more.pnv"}, 5000));
    QCOMPARE(taken(channel), QByteArrayList{"/home/op/one more.pnv"});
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
    QVERIFY(sendWhileServing(socket_, {"/home/op/after.pnv"}, 5000));
    QCOMPARE(taken(channel), QByteArrayList{"/home/op/after.pnv"});
  }

  void withoutAListenerNothingIsAcknowledged() {
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!DocumentChannel::send(socket_, {"/a.pnv"}, 500));
    QVERIFY(timer.elapsed() >= 400);  // tried until the time was up
    QVERIFY(timer.elapsed() < 3000);
  }

  // Refused by the sender itself, before anything is sent.
  void whatNoRequestCanCarryIsNotSent_data() {
    QTest::addColumn<QByteArrayList>("paths");
    QTest::newRow("a relative path") << QByteArrayList{"/a.pnv", "b.pnv"};
    QTest::newRow("a path longer than a frame")
        << QByteArrayList{"/" + QByteArray(DocumentChannel::kMaxPayloadBytes, 'a')};
    QByteArrayList tooMany;
    for (int i = 0; i <= DocumentChannel::kMaxRequestBytes / 1024; ++i)
      tooMany << "/" + QByteArray(1022, 'a');
    QTest::newRow("more than a request holds") << tooMany;
    QTest::newRow("none") << QByteArrayList{};
  }
  void whatNoRequestCanCarryIsNotSent() {
    QFETCH(QByteArrayList, paths);
    DocumentChannel channel;
    QVERIFY(channel.listen(socket_));
    QSignalSpy arrived(&channel, &DocumentChannel::documentsArrived);
    QVERIFY(!sendWhileServing(socket_, paths, 1000));
    QCoreApplication::processEvents();
    QCOMPARE(arrived.size(), 0);
    QVERIFY(!channel.hasDocuments());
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
    QVERIFY(!sendWhileServing(socket, {"/a.pnv"}, 1000));
    QCoreApplication::processEvents();
    QVERIFY(!channel.hasDocuments());
  }
};

QTEST_GUILESS_MAIN(DocumentChannelTest)
#include "DocumentChannelTest.moc"
