// The update check against a version server on loopback (the test runs in a
// private network namespace): the request's bytes, the comparison of the
// three numbers, the offer and "LastVersionCheck", and the bounded waits.
#include <QElapsedTimer>
#include <QRadioButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "core/Module1.h"
#include "core/VersionCheckModule.h"
#include "core/WebAddresses.h"
#include "platform/Dialogs.h"
#include "platform/HttpPost.h"
#include "support/FakeOpener.h"
#include "support/PaintCounter.h"
#include "ui/MainWindow.h"

using namespace std::chrono_literals;
using VersionCheckModule::CheckOutcome;

namespace {

// A version server: reads one request, then answers as told.
class VersionServer : public QObject {
 public:
  // Answer writes the headers and body, then closes; Silent reads the request and never replies;
  // Trickle sends the pieces spaced in time, then closes; Flood sends the body, then keeps sending
  // filler until the client drops the connection.
  enum class Mode { Answer, Silent, Trickle, Flood };
  Mode mode = Mode::Answer;
  QByteArray body;           // Answer and Flood: the body (Flood then sends 'x' for ever)
  QList<QByteArray> pieces;  // Trickle: one piece every trickleMs, then the close
  int trickleMs = 600;
  QByteArray received;  // the last request's bytes
  qint64 floodedBytes = 0;

  // Listens on a free loopback port, so each test gets its own port. Each new connection clears
  // `received`, so it holds only the most recent request's bytes.
  VersionServer() {
    QVERIFY(server_.listen(QHostAddress::LocalHost, 0));
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        received.clear();
        connect(s, &QTcpSocket::readyRead, this, [this, s] { onRead(s); });
        // Deleting the socket on disconnect also removes the Trickle timers and the Flood pump,
        // because both are parented to the socket.
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }
  quint16 port() const { return server_.serverPort(); }
  void stop() { server_.close(); }

 private:
  // Bytes are collected across readyRead calls. The reply waits until the blank line after the
  // headers is followed by at least 9 body bytes, the length of "id=PLN100". A request with a
  // shorter body gets no reply at all.
  void onRead(QTcpSocket* s) {
    received += s->readAll();
    const qsizetype end = received.indexOf("\r\n\r\n");
    if (end < 0 || received.size() < end + 4 + 9) return;
    const QByteArray headers = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
    switch (mode) {
      case Mode::Answer:
        s->write(headers + body);
        s->disconnectFromHost();
        break;
      case Mode::Silent:
        break;
      case Mode::Trickle: {
        s->write(headers + pieces.value(0));
        // Timer i fires at trickleMs × i: while i is below the piece count it writes pieces[i],
        // and at i == size it closes. With {"1","2","5"} at 600 ms, "1" goes at 0, "2" at 600, "5"
        // at 1200, and the close comes at 1800.
        for (int i = 1; i <= pieces.size(); ++i) {
          QTimer::singleShot(trickleMs * i, s, [s, i, this] {
            if (i < pieces.size()) {
              s->write(pieces[i]);
            } else {
              s->disconnectFromHost();
            }
          });
        }
        break;
      }
      case Mode::Flood: {
        s->write(headers + body);
        auto* pump = new QTimer(s);
        connect(pump, &QTimer::timeout, s, [s, this] {
          // New filler is written only while less than 64 KiB is still waiting to be sent, so the
          // server's own buffer stays bounded. floodedBytes adds up what write() accepted, which
          // shows whether the client pulled past its cap.
          if (s->bytesToWrite() < 64 * 1024) floodedBytes += s->write(QByteArray(16 * 1024, 'x'));
        });
        pump->start(1);
        break;
      }
    }
  }
  QTcpServer server_;
};

// The "<missing>" marker makes a comparison against an unreadable file fail with a visible value
// rather than an empty array.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace

class tst_versioncheck : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> support_;
  std::unique_ptr<VersionServer> server_;
  std::shared_ptr<platform::ScriptedDialogs> dialogs_;
  std::unique_ptr<FakeOpener> opener_;

  QString lastVersionCheck() const { return support_->filePath("LastVersionCheck"); }
  void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }
  // Only MessageDialog entries count as offers. MessageBox notices, such as the page-address
  // notice, are not counted.
  int offersShown() const {
    int n = 0;
    for (const auto& shown : dialogs_->shown)
      if (shown.kind == platform::ScriptedDialogs::Shown::Kind::MessageDialog) ++n;
    return n;
  }
  // One start's check against the server answering `answer`.
  CheckOutcome checkWith(const QByteArray& answer) {
    server_->mode = VersionServer::Mode::Answer;
    server_->body = answer;
    return VersionCheckModule::CheckForUpdate();
  }

 private slots:
  // Qt Test runs this before each test function. It gives each one a fresh support folder and
  // server, and a settings.ini that points the update server at this server's port and names the
  // homepage the download opens.
  void init() {
    support_ = std::make_unique<QTemporaryDir>();
    server_ = std::make_unique<VersionServer>();
    Module1::ResetToStartValues();
    Module1::Product_ID = QStringLiteral("PLN100");
    Module1::SupportFiles = platform::FileRef::fromAbsolutePath(support_->path());
    writeFile(support_->filePath("settings.ini"),
              "[update]\nserver=127.0.0.1:" + QByteArray::number(server_->port()) +
                  "\n[web]\nhomepage=https://home.example.test/plenova\n");
    dialogs_ = std::make_shared<platform::ScriptedDialogs>();
    platform::Dialogs::install(dialogs_);
    // Resetting first destroys the previous opener before the new one is built. Plain reassignment
    // would build the new one first; the old one's later restore of PATH would then undo the new
    // one's changes.
    opener_.reset();  // it restores PATH as it was before it
    opener_ = std::make_unique<FakeOpener>();
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
    VersionCheckModule::SetStandstillTimeoutForTests(0ms);
  }

  // Pins the production limits, because most tests shorten the standstill time.
  void theWaitsAndCaps() {
    QCOMPARE(VersionCheckModule::kStandstillTimeout, 30s);
    QCOMPARE(VersionCheckModule::kMaxAnswerBytes, 64 * 1024);
    QCOMPARE(platform::HttpPost::Limits().standstill, 30000ms);
  }

  // The rows expect the number at the start of the text, with the rest ignored. Text that does not
  // start with a decimal number, and results that are infinite or NaN, read as 0.
  void readNumber_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("number");
    QTest::newRow("digits") << "124" << 124.0;
    QTest::newRow("digits then letters") << "124abc" << 124.0;
    QTest::newRow("line break") << "125\nmore" << 125.0;
    QTest::newRow("fraction") << "1.5" << 1.5;
    QTest::newRow("exponent") << "1e3" << 1000.0;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("words") << "<html>Not found</html>" << 0.0;
    QTest::newRow("too large: infinite") << "1e999" << 0.0;
    QTest::newRow("inf") << "inf" << 0.0;
    QTest::newRow("nan") << "NaN" << 0.0;
    QTest::newRow("hex is not a number here") << "0x1F" << 0.0;
  }
  void readNumber() {
    QFETCH(QString, text);
    QFETCH(double, number);
    QCOMPARE(VersionCheckModule::ReadNumber(text), number);
  }

  // Space becomes '+', and every other character outside letters and digits is percent-encoded,
  // including "-_~". For example, '&' becomes %26 and CR LF becomes %0D%0A.
  void formEncoding() {
    QCOMPARE(platform::HttpPost::formEncode({{"id", "PLN100"}}), QByteArray("id=PLN100"));
    QCOMPARE(platform::HttpPost::formEncode({{"a b", "x&y=z%"}, {"n", "-_~,/\\()*\r\n"}}),
             QByteArray("a+b=x%26y%3Dz%25&n=%2D%5F%7E%2C%2F%5C%28%29%2A%0D%0A"));
  }

  // With no port the address defaults to 80. A scheme and a trailing slash are dropped, and the
  // Host header keeps ":port" only when one was given.
  void theHostHeader_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("name") << "versions.example.test" << QByteArray("versions.example.test") << 80;
    QTest::newRow("name and port")
        << "versions.example.test:8080" << QByteArray("versions.example.test:8080") << 8080;
    QTest::newRow("with scheme") << "http://127.0.0.1:81/" << QByteArray("127.0.0.1:81") << 81;
  }
  void theHostHeader() {
    QFETCH(QString, server);
    QFETCH(QByteArray, host);
    QFETCH(int, port);
    const platform::HttpServerAddress address = platform::HttpPost::parseAddress(server);
    QCOMPARE(int(address.port), port);
    QVERIFY(
        platform::HttpPost::requestBytes(address, "/p", "").contains("\r\nHost: " + host + "\r\n"));
  }

  // The answer "0" is never above the running version, so the check ends with no offer and the
  // request bytes can be compared exactly. The body "id=PLN100" is 9 bytes, which matches
  // Content-length.
  void theRequestOnTheWire() {
    QCOMPARE(checkWith("0"), CheckOutcome::Running);
    const QByteArray expected =
        "POST /get_version.php HTTP/1.0\r\n"
        "Accept: */*\r\n"
        "Accept-Language: en\r\n"
        "Host: 127.0.0.1:" +
        QByteArray::number(server_->port()) +
        "\r\n"
        "Content-type: application/x-www-form-urlencoded\r\n"
        "Content-length: 9\r\n"
        "\r\n"
        "id=PLN100";
    QCOMPARE(server_->received, expected);
    QCOMPARE(offersShown(), 0);
  }

  // The rows expect each version's digits to be read as one number ("1.2.3" is 123, "1.10" is
  // 110). An offer comes only when the answer is above both that number and the skipped version,
  // and a missing skipped version counts as 100: for "0.0.1", 100 gives no offer and 101 gives
  // one.
  void whenTheOfferComes_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<QByteArray>("skipped");  // "LastVersionCheck"; null: none
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("offer");
    // `none` is a null array, while ""_qba is empty but not null. Only null leaves
    // LastVersionCheck unwritten.
    const QByteArray none;
    QTest::newRow("100 never, without a skipped version") << "0.0.1" << none << "100"_qba << false;
    QTest::newRow("101 above 100 and 1") << "0.0.1" << none << "101"_qba << true;
    QTest::newRow("123 against 1.2.3") << "1.2.3" << none << "123"_qba << false;
    QTest::newRow("124 against 1.2.3") << "1.2.3" << none << "124"_qba << true;
    QTest::newRow("124abc reads 124") << "1.2.3" << none << "124abc"_qba << true;
    QTest::newRow("124 skipped, 124") << "1.2.3"
                                      << "124abc\n"_qba
                                      << "124"_qba << false;
    QTest::newRow("124 skipped, 125") << "1.2.3"
                                      << "124abc\n"_qba
                                      << "125"_qba << true;
    QTest::newRow("skipped with CR LF") << "1.2.3"
                                        << "150\r\n"_qba
                                        << "149"_qba << false;
    QTest::newRow("1.10 is 110, not above 19") << "1.10" << none << "19"_qba << false;
    QTest::newRow("1.10 against 111") << "1.10" << none << "111"_qba << true;
    QTest::newRow("an error page") << "1.2.3" << none << "<html>error</html>"_qba << false;
    QTest::newRow("infinite") << "1.2.3" << none << "1e999"_qba << false;
    QTest::newRow("empty") << "1.2.3" << none << ""_qba << false;
  }
  void whenTheOfferComes() {
    QFETCH(QString, version);
    QFETCH(QByteArray, skipped);
    QFETCH(QByteArray, answer);
    QFETCH(bool, offer);
    QCoreApplication::setApplicationVersion(version);
    if (!skipped.isNull()) writeFile(lastVersionCheck(), skipped);
    // Cancel is Remind Me Later, so even a shown offer must open nothing and keep the program
    // running.
    dialogs_->buttonAnswers = {platform::DialogButton::Cancel};
    QCOMPARE(checkWith(answer), CheckOutcome::Running);
    QCOMPARE(offersShown(), offer ? 1 : 0);
    QVERIFY(opener_->opened().isEmpty());
  }

  // Action is Download. It opens the configured homepage, asks the program to quit, and writes no
  // skipped version.
  void theOfferAndDownload() {
    dialogs_->buttonAnswers = {platform::DialogButton::Action};
    QCOMPARE(checkWith("200"), CheckOutcome::QuitRequested);
    QCOMPARE(dialogs_->shown.size(), 1);
    const platform::MessageDialogSpec& spec = dialogs_->shown[0].message;
    QCOMPARE(spec.icon, 1);
    QCOMPARE(spec.message, QStringLiteral("A newer version of Plenova is available."));
    QCOMPARE(spec.explanation,
             QStringLiteral("Click Download to close the program and launch the Plenova website "
                            "to download the updates."));
    QCOMPARE(spec.actionButton, QStringLiteral("Download..."));
    QCOMPARE(spec.cancelButton, QStringLiteral("Remind Me Later"));
    QCOMPARE(spec.alternateButton, QStringLiteral("Skip This Version"));
    QVERIFY(!spec.sheetOf);
    // The same page as the Help menu's homepage item.
    QCOMPARE(opener_->opened(), QStringList{"https://home.example.test/plenova"});
    QCOMPARE(opener_->opened()[0], WebAddresses::Address(WebPage::Homepage));
    QVERIFY(!QFile::exists(lastVersionCheck()));
  }

  // Quitting is for a download that the browser shows: when the desktop
  // cannot open the page, the operator is given its address and the program
  // goes on.
  void aDownloadPageThatCannotOpen() {
    // A nonzero exit code from the opener stands for a desktop that cannot open the page. The
    // check must then show the address in a second, MessageBox-kind dialog and return Running.
    opener_->setExitCode(1);
    dialogs_->buttonAnswers = {platform::DialogButton::Action};
    QCOMPARE(checkWith("200"), CheckOutcome::Running);
    QCOMPARE(opener_->opened(), QStringList{"https://home.example.test/plenova"});
    QCOMPARE(dialogs_->shown.size(), 2);
    QCOMPARE(dialogs_->shown[1].kind, platform::ScriptedDialogs::Shown::Kind::MessageBox);
    QVERIFY2(dialogs_->shown[1].text.contains("https://home.example.test/plenova"),
             qPrintable(dialogs_->shown[1].text));
    QVERIFY(!QFile::exists(lastVersionCheck()));
  }

  // Trace: "124abc" with Cancel gives offer 1 and no file. Alternate with a two-line answer gives
  // offer 2 and stores "124abc\n", the CR LF turned into LF. "124" is not above the skipped 124,
  // so there is no offer. "125" gives offer 3, and Cancel leaves the file unchanged.
  void skipThenLaterStarts() {
    // Remind Me Later changes nothing: the next start offers again.
    dialogs_->buttonAnswers = {platform::DialogButton::Cancel};
    checkWith("124abc");
    QVERIFY(!QFile::exists(lastVersionCheck()));
    dialogs_->buttonAnswers = {platform::DialogButton::Alternate};
    checkWith("124abc\r\nsecond line");
    QCOMPARE(offersShown(), 2);
    // The text as received, its first line only.
    QCOMPARE(readAll(lastVersionCheck()), QByteArray("124abc\n"));
    checkWith("124");
    QCOMPARE(offersShown(), 2);
    dialogs_->buttonAnswers = {platform::DialogButton::Cancel};
    checkWith("125");
    QCOMPARE(offersShown(), 3);
    QCOMPARE(readAll(lastVersionCheck()), QByteArray("124abc\n"));
  }

  // A "LastVersionCheck" that cannot be read counts as missing; one that
  // cannot be written is dropped without a word.
  void anUnusableFileIsNoHindrance() {
    // A directory at the file's path makes both reading and writing fail. Version "0.9" reads as
    // 9, and 101 beats the default 100, so the offer still comes. Skip's write then fails with no
    // extra dialog.
    QVERIFY(QDir(support_->path()).mkdir("LastVersionCheck"));
    dialogs_->buttonAnswers = {platform::DialogButton::Alternate};
    QCoreApplication::setApplicationVersion(QStringLiteral("0.9"));
    QCOMPARE(checkWith("101"), CheckOutcome::Running);  // skipped reads as "100"
    QCOMPARE(offersShown(), 1);
    QVERIFY(QFileInfo(lastVersionCheck()).isDir());
    QCOMPARE(dialogs_->shown.size(), 1);  // no message about the file
  }

  // Port 1 on loopback refuses connections. An empty settings file leaves the default server,
  // which cannot be reached inside the loopback-only namespace. Either way the check must give up
  // within 5 s without reaching this server.
  void noServer_data() {
    QTest::addColumn<QString>("server");
    QTest::newRow("refused") << "127.0.0.1:1";
    QTest::newRow("unconfigured default") << "";
  }
  void noServer() {
    QFETCH(QString, server);
    writeFile(support_->filePath("settings.ini"),
              server.isEmpty() ? QByteArray() : "[update]\nserver=" + server.toUtf8() + "\n");
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(VersionCheckModule::CheckForUpdate(), CheckOutcome::Running);
    QVERIFY(clock.elapsed() < 5000);
    QCOMPARE(offersShown(), 0);
    QVERIFY(server_->received.isEmpty());
  }

  // With a silent server, the check must hold out for the shortened 1.5 s standstill while the
  // event loop keeps running. Repaints every 100 ms must land at least 5 times, and the click at
  // 300 ms must reach the window and set VideoMode to 1.
  void aServerThatNeverAnswersLeavesTheWindowWorking() {
    server_->mode = VersionServer::Mode::Silent;
    VersionCheckModule::SetStandstillTimeoutForTests(1500ms);
    MainWindow* window = MainWindow::instance();
    window->show();
    QWidget* content = window->ContentArea();
    testenv::PaintCounter paints(content);
    QTimer repaint;
    connect(&repaint, &QTimer::timeout, content, [content] { content->update(); });
    repaint.start(100);
    QTimer::singleShot(300, window, [window] { window->RadioButton2()->click(); });
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(VersionCheckModule::CheckForUpdate(), CheckOutcome::Running);
    const qint64 waited = clock.elapsed();
    QVERIFY2(waited >= 1400, QByteArray::number(waited));
    QVERIFY2(paints.count >= 5, QByteArray::number(paints.count));
    QCOMPARE(Module1::VideoMode, 1);  // the operator's click was handled during the wait
    QVERIFY(!server_->received.isEmpty());
    QCOMPARE(offersShown(), 0);
    // The main window outlives this test, so its video mode is set back.
    window->RadioButton1()->click();
  }

  void aTrickledBodyKeepsTheWaitAlive() {
    // Each piece comes well inside the standstill time, the whole answer after it.
    server_->mode = VersionServer::Mode::Trickle;
    // Each gap is 600 ms, inside the 1000 ms standstill, and the close comes at 1800 ms. The whole
    // "125" beats 123, and Skip stores "125\n".
    server_->pieces = {"1", "2", "5"};
    server_->trickleMs = 600;
    VersionCheckModule::SetStandstillTimeoutForTests(1000ms);
    dialogs_->buttonAnswers = {platform::DialogButton::Alternate};
    QElapsedTimer clock;
    clock.start();
    VersionCheckModule::CheckForUpdate();
    QVERIFY(clock.elapsed() >= 1700);
    QCOMPARE(offersShown(), 1);
    QCOMPARE(readAll(lastVersionCheck()), QByteArray("125\n"));
  }

  void aStandstillEndsWithWhatArrived() {
    server_->mode = VersionServer::Mode::Trickle;
    // The second piece is due at 3000 ms, but the 800 ms standstill ends the read first. The
    // result is TimedOut, keeping the "13" that did arrive.
    server_->pieces = {"13", "9"};
    server_->trickleMs = 3000;
    platform::HttpPost::Limits limits;
    limits.standstill = 800ms;
    const auto result = platform::HttpPost::post("127.0.0.1:" + QString::number(server_->port()),
                                                 "/get_version.php", "id=PLN100", limits);
    QCOMPARE(result.ending, platform::HttpPost::Ending::TimedOut);
    QCOMPARE(result.body, QByteArray("13"));
  }

  // A server that never stops sending: the read ends at the cap, and only
  // the first line, capped too, is remembered.
  void aFloodEndsAtTheCap() {
    // The 5 s standstill cannot end this read, because filler keeps coming. Finishing in under 4 s
    // shows that the 64 KiB answer cap ended it. The stored first line starts with the body, holds
    // at most the cap plus a trailing '\n', and is still offered, since 130xxx reads as 130.
    server_->mode = VersionServer::Mode::Flood;
    server_->body = "130";
    VersionCheckModule::SetStandstillTimeoutForTests(5000ms);
    dialogs_->buttonAnswers = {platform::DialogButton::Alternate};
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(VersionCheckModule::CheckForUpdate(), CheckOutcome::Running);
    QVERIFY(clock.elapsed() < 4000);
    QVERIFY2(server_->floodedBytes >= 64 * 1024,  // it never stopped by itself
             QByteArray::number(server_->floodedBytes));
    QCOMPARE(offersShown(), 1);
    const QByteArray remembered = readAll(lastVersionCheck());
    QVERIFY(remembered.startsWith("130xxx"));
    QVERIFY(remembered.size() <= 64 * 1024 + 1);
    QVERIFY(remembered.endsWith('\n'));
  }

  // Last: it ends the application's event loop. The operator quits while the
  // check waits: the check ends without an offer.
  void quittingDuringTheWait() {
    // Qt Test runs slots in declaration order, so this one comes last. The check runs inside
    // exec() from a zero-delay timer. The exit at 300 ms must make it return long before its 20 s
    // standstill, after which exec() returns 0.
    server_->mode = VersionServer::Mode::Silent;
    VersionCheckModule::SetStandstillTimeoutForTests(20000ms);
    bool returned = false;
    QTimer::singleShot(0, [&] {
      VersionCheckModule::CheckForUpdate();
      returned = true;
    });
    QTimer::singleShot(300, [] { QCoreApplication::exit(0); });
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(returned);
    QVERIFY(clock.elapsed() < 10000);
    QCOMPARE(offersShown(), 0);
  }
};

// QTEST_MAIN supplies main(), which creates the application object and runs the slots above.
QTEST_MAIN(tst_versioncheck)
#include "tst_versioncheck.moc"
