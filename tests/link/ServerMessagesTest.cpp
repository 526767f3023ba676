// The digest, the server messages and the drift correction, fed directly to
// the client socket's handler with a manual clock (nothing goes on a wire).
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include "RecordingSocket.h"
#include "core/Module1.h"
#include "link/ServerConnectionWindow.h"
#include "link/ServerDigest.h"
#include "link/winWaiting.h"
#include "platform/Clock.h"
#include "presentation/winBackground.h"
#include "ui/MainWindow.h"

namespace {
// The address every test sets as the connected server; replies from any other sender stand for
// strangers whose 301 and 302 must not be obeyed.
const QString kServer = QStringLiteral("10.1.1.7");
}

class ServerMessagesTest : public QObject {
  Q_OBJECT

  std::shared_ptr<platform::ManualClock> clock_;
  // Owned by the test: init creates it and hands it to Module1::kxNetwork, and cleanup deletes it,
  // so each test starts with an empty sent list.
  RecordingSocket* socket_ = nullptr;

  void reply(const QString& sender, qint32 command, const QString& data) {
    // The QString is sent as UTF-8 bytes. A test that needs bytes that are not valid UTF-8 must
    // call Event_ReceivedMessage itself, as namesAreDigestedAsTheBytesReceived does.
    socket_->Event_ReceivedMessage(sender, command, data.toUtf8());
  }
  // One drift check with the player at a given position; returns where the
  // player was moved to, or -1 when it was left alone.
  double check(double playerSeconds, double serverSeconds) {
    // -1 can't be a real target because the move callback receives the server time plus a
    // correction, never a negative value in these tests.
    double movedTo = -1;
    kxEasyUDPSocket::DriftCheck(
        serverSeconds, [&] { return playerSeconds; }, [&](double s) { movedTo = s; });
    return movedTo;
  }

 private slots:
  void init() {
    Module1::ResetToStartValues();
    Module1::ServerNetworkGroup = QStringLiteral("Plenova_Server_100");
    Module1::ClientNetworkGroup = QStringLiteral("Plenova_Client_100");
    clock_ = std::make_shared<platform::ManualClock>();
    // The clock starts far from zero, so any time the handler notes differs from the 0.0 that
    // tests read as "never noted".
    clock_->setUs(1'000'000'000);
    platform::setProgramClock(clock_);
    socket_ = new RecordingSocket();
    Module1::kxNetwork = socket_;
    // Clearing the environment and the support folder before LoadSalt undoes what
    // saltComesFromTheSettings sets, so later tests digest with the default salt again.
    qunsetenv(ServerDigest::kSaltEnvironmentVariable);
    Module1::SupportFiles = {};
    ServerDigest::LoadSalt();
  }
  void cleanup() {
    Module1::ClosePresentation();
    delete socket_;
    platform::setProgramClock(nullptr);
    // Lets queued events run before the next test, including the deferred deletion of a closed
    // presentation.
    QTest::qWait(0);
  }

  // A byte below 16 is written as one digit, not two: 0x05,0x10 gives "5" then "10", making "510";
  // hex letters come out lower case.
  void convertToHex_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("5,5") << QByteArray("\x05\x05", 2) << "505";
    QTest::newRow("16,5") << QByteArray("\x10\x05", 2) << "1005";
    QTest::newRow("0,0") << QByteArray("\x00\x00", 2) << "000";
    QTest::newRow("5,16") << QByteArray("\x05\x10", 2) << "510";
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("single byte below 16") << QByteArray("\x0a", 1) << "a";
    QTest::newRow("letters lower case") << QByteArray("\xff\xab\x0c", 3) << "ffab0c";
  }
  void convertToHex() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(Module1::ConvertToHex(bytes), text);
  }

  // Expected digests computed separately with Python's hashlib.
  void fennickHash_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("digest");
    // The first digest byte is below 16, so by the ConvertToHex rule it loses a digit and the
    // digest is 31 characters, not 32.
    QTest::newRow("first byte below 16: 31 characters") << "Wall 24"
                                                        << "36ea54b8e365af181d92f222ba9bcbc";
    QTest::newRow("empty name: the salt alone") << ""
                                                << "992c579df0ec56d243cee19800146b94";
    QTest::newRow("ordinary name") << "Studio A"
                                   << "47ba4a18263386672ec3bc8fa10dd7f2";
  }
  void fennickHash() {
    QFETCH(QString, name);
    QFETCH(QString, digest);
    QCOMPARE(Module1::FennickHash(name), digest);
  }

  void saltComesFromTheSettings() {
    QTemporaryDir support;
    Module1::SupportFiles = platform::FileRef::fromAbsolutePath(support.path());
    QFile ini(support.filePath("settings.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[sync]\nsalt=Another-Salt-123456\n");
    ini.close();
    ServerDigest::LoadSalt();
    // The file's salt replaces the default, so "Studio A" digests differently from the
    // ordinary-name row of fennickHash_data.
    QCOMPARE(Module1::FennickHash(QStringLiteral("Studio A")),
             QStringLiteral("eb75d97d01d3c3550e8ff2302ad3c669"));
    // Read at start-up only: a file changed or gone later changes nothing.
    QVERIFY(ini.remove());
    QCOMPARE(Module1::FennickHash(QStringLiteral("Studio A")),
             QStringLiteral("eb75d97d01d3c3550e8ff2302ad3c669"));
    // The environment comes first.
    qputenv(ServerDigest::kSaltEnvironmentVariable, "Pl3n0va-Sync-Salt19");
    ServerDigest::LoadSalt();
    QCOMPARE(Module1::FennickHash(QStringLiteral("Studio A")),
             QStringLiteral("47ba4a18263386672ec3bc8fa10dd7f2"));
  }

  void driftTolerance_data() {
    QTest::addColumn<double>("player");
    QTest::addColumn<bool>("inStep");
    // Expected position is 10.02, so rows 0.04 s off either way are in step while 0.06 s off is
    // out; the limit lies between those.
    QTest::newRow("10.06 ahead within") << 10.06 << true;
    QTest::newRow("9.98 behind within") << 9.98 << true;
    QTest::newRow("10.02 exact") << 10.02 << true;
    QTest::newRow("10.08 ahead out") << 10.08 << false;
    QTest::newRow("9.96 behind out") << 9.96 << false;
  }
  // Server at 10.0 s, reply 40 ms after the request: expected 10.02 s.
  void driftTolerance() {
    QFETCH(double, player);
    QFETCH(bool, inStep);
    Module1::LastRequest = platform::microseconds();
    clock_->advanceUs(40'000);
    // 3 is low enough that one more counted out-of-step reply only raises the count to 4 and does
    // not move the player.
    Module1::DeSynced = 3;
    Module1::ResyncCount = 0;
    // The player is never moved here. In step resets DeSynced to 0. Out of step raises DeSynced by
    // one and sets ResyncCount to 1, marking this second as counted.
    QCOMPARE(check(player, 10.0), -1.0);
    QCOMPARE(Module1::DeSynced, inStep ? 0 : 4);
    QCOMPARE(Module1::ResyncCount, inStep ? 0 : 1);
  }

  void afterAStartTheSecondCountedOutOfStepReplyMoves() {
    // Without this window's tick, nothing would clear ResyncCount between the two seconds.
    winWaiting waiting;     // its timer's tick is the once-a-second reset
    Module1::DeSynced = 9;  // as a start leaves them
    Module1::ResyncCount = 0;
    Module1::LastRequest = platform::microseconds();
    clock_->advanceUs(40'000);
    // 9 becomes 10 and ResyncCount becomes 1; the player still isn't moved, because the move needs
    // a count above 10.
    QCOMPARE(check(5.0, 10.0), -1.0);
    QCOMPARE(Module1::DeSynced, 10);
    QCOMPARE(check(5.0, 10.0), -1.0);  // same second: not counted
    QCOMPARE(Module1::DeSynced, 10);
    QCOMPARE(Module1::ResyncCount, 1);
    waiting.NetworkUpdateTimer_Action();
    QCOMPARE(Module1::ResyncCount, 0);
    Module1::LastRequest = platform::microseconds();
    clock_->advanceUs(40'000);
    // With ResyncCount cleared, this reply is counted: 11.0 s plus half of the 40 ms round trip
    // gives 11.02. A move resets DeSynced to 0 but leaves ResyncCount at 1.
    QCOMPARE(check(5.0, 11.0), 11.02);
    QCOMPARE(Module1::DeSynced, 0);
    QCOMPARE(Module1::ResyncCount, 1);
  }

  void afterCommandRTheFirstOutOfStepReplyMoves() {
    Module1::DeSynced = 10;
    Module1::ResyncCount = 0;
    Module1::LastRequest = platform::microseconds();
    clock_->advanceUs(100'000);
    // At 10, the next counted out-of-step reply moves: 20.0 plus half of 100 ms is 20.05.
    QCOMPARE(check(0.5, 20.0), 20.05);
    QCOMPARE(Module1::DeSynced, 0);
  }

  void anInStepReplyStartsTheCountAgain() {
    Module1::DeSynced = 9;
    Module1::ResyncCount = 0;
    // No clock advance here, so the round trip is zero and a move lands exactly on the server
    // time, as the final check expects.
    Module1::LastRequest = platform::microseconds();
    QCOMPARE(check(3.0, 10.0), -1.0);
    QCOMPARE(Module1::DeSynced, 10);
    Module1::ResyncCount = 0;
    QCOMPARE(check(10.0, 10.0), -1.0);  // in step
    QCOMPARE(Module1::DeSynced, 0);
    QCOMPARE(Module1::ResyncCount, 0);
    // From 0 it takes ten counted out-of-step replies, the eleventh moves.
    for (int second = 1; second <= 10; ++second) {
      // Cleared each pass to stand for a new second; otherwise only the first reply of the loop
      // would be counted.
      Module1::ResyncCount = 0;
      QCOMPARE(check(3.0, 10.0), -1.0);
      QCOMPARE(Module1::DeSynced, second);
    }
    Module1::ResyncCount = 0;
    QCOMPARE(check(3.0, 10.0), 10.0);
  }

  void timeReplyFromAnotherAddressIsNotObeyed() {
    Module1::TheConnectedServer = kServer;
    Module1::TheWaitingWindow = new winWaiting();
    reply(QStringLiteral("10.1.1.8"), 301, QStringLiteral("60\t0"));
    // LastResponse staying 0.0 shows a stranger's 301 doesn't even count as a sign of life.
    QCOMPARE(Module1::LastResponse, 0.0);
    QVERIFY(!Module1::ThePresentation);
    QCOMPARE(socket_->count(300), 0);
  }

  void firstTimeReplyStartsAndAsksAgain() {
    Module1::TheConnectedServer = kServer;
    Module1::TheWaitingWindow = new winWaiting();
    reply(kServer, 301, QStringLiteral("60\t1.5"));
    QCOMPARE(Module1::LastResponse, platform::microseconds());
    QVERIFY(Module1::ThePresentation);
    // A start leaves DeSynced at 9, which is why afterAStartTheSecondCountedOutOfStepReplyMoves
    // begins from 9.
    QCOMPARE(Module1::DeSynced, 9);
    // After the start the client asks the connected server for the time once (command 300), and
    // stamps LastRequest so the next reply's round trip can be halved.
    QCOMPARE(socket_->count(300), 1);
    QCOMPARE(socket_->sent.last().address, kServer);
    QCOMPARE(socket_->sent.last().data, QStringLiteral("Give me a time please."));
    QCOMPARE(Module1::LastRequest, platform::microseconds());
  }

  void unreadableLoopLengthStillStarts_data() {
    QTest::addColumn<QString>("data");
    QTest::newRow("letters") << "abc\t1";
    QTest::newRow("empty") << "";
    // Zero, negative and nan loop lengths still open a presentation and still send one time
    // request, like unreadable text does.
    QTest::newRow("zero") << "0\t0";
    QTest::newRow("negative") << "-5\t0";
    QTest::newRow("nan") << "nan\tnan";
  }
  void unreadableLoopLengthStillStarts() {
    QFETCH(QString, data);
    Module1::TheConnectedServer = kServer;
    Module1::TheWaitingWindow = new winWaiting();
    reply(kServer, 301, data);
    QVERIFY(Module1::ThePresentation);
    QCOMPARE(socket_->count(300), 1);
  }

  void timeReplyWithoutWaitingWindowOnlyNotesTheTime() {
    Module1::TheConnectedServer = kServer;
    // No waiting window means no presentation can be started; the reply still counts as a response
    // from the server.
    reply(kServer, 301, QStringLiteral("60\t1"));
    QCOMPARE(Module1::LastResponse, platform::microseconds());
    QVERIFY(!Module1::ThePresentation);
    QCOMPARE(socket_->count(300), 0);
  }

  void stopReturnsToWaitingOnlyFromTheServer() {
    Module1::TheConnectedServer = kServer;
    Module1::TheWaitingWindow = new winWaiting();
    reply(kServer, 301, QStringLiteral("60\t0"));
    QPointer<winBackground> presentation = Module1::ThePresentation;
    QVERIFY(presentation);
    const bool cursorVisible = Module1::CursorVisible;

    // Moving the clock makes the first reply's LastResponse older than now, so the next check can
    // tell whether the stranger's 302 noted a time.
    clock_->advanceUs(5'000);
    reply(QStringLiteral("10.1.1.77"), 302, QString());
    QCOMPARE(Module1::ThePresentation.data(), presentation.data());
    QVERIFY(Module1::LastResponse < platform::microseconds());

    reply(kServer, 302, QString());
    QCOMPARE(Module1::LastResponse, platform::microseconds());
    QVERIFY(!Module1::ThePresentation);
    // Stopping shows the waiting window again, so a later 301 finds it and can start a new
    // presentation.
    QVERIFY(Module1::TheWaitingWindow->isVisible());
    QCOMPARE(Module1::CursorVisible, cursorVisible);  // the cursor is not touched
    // The pointer clears only once queued events run, so the presentation is deleted later rather
    // than at once.
    QTRY_VERIFY(!presentation);

    reply(kServer, 301, QStringLiteral("30\t0"));  // the next reply starts anew
    QVERIFY(Module1::ThePresentation);
  }

  void stopWithoutPresentationOnlyNotesTheTime() {
    Module1::TheConnectedServer = kServer;
    reply(kServer, 302, QStringLiteral("ignored"));
    QCOMPARE(Module1::LastResponse, platform::microseconds());
    QVERIFY(!Module1::ThePresentation);
  }

  void announcementsAreListedByAddressWhileTheSheetIsOpen() {
    const QString good = Module1::FennickHash(QStringLiteral("Studio A"));
    // Sent before any sheet exists; the empty list below shows it wasn't kept for later.
    reply(QStringLiteral("10.0.0.5"), 201, QStringLiteral("Studio A\t") + good);  // no sheet yet

    auto* sheet = new ServerConnectionWindow(MainWindow::instance());
    Module1::TheServerConnectionWindow = sheet;
    QTreeWidget* list = sheet->Listbox1();
    QCOMPARE(list->topLevelItemCount(), 0);

    reply(QStringLiteral("10.0.0.9"), 201, QStringLiteral("Studio A\t") + good);
    reply(QStringLiteral("10.0.0.10"), 201,
          QStringLiteral("Wall 24\t") + QStringLiteral("36EA54B8E365AF181D92F222BA9BCBC"));
    // The name doesn't match the digest, so the announcement is dropped, as is the one with no
    // digest after it.
    reply(QStringLiteral("10.0.0.2"), 201, QStringLiteral("Studio B\t") + good);  // wrong digest
    reply(QStringLiteral("10.0.0.3"), 201, QStringLiteral("Studio A"));           // no digest
    // Same address as the first Studio A: the row keeps its first name instead of being replaced.
    reply(QStringLiteral("10.0.0.9"), 201,
          QStringLiteral("Renamed\t") + Module1::FennickHash(QStringLiteral("Renamed")));
    reply(QStringLiteral("10.0.0.1"), 201,
          QStringLiteral("Zed\t") + Module1::FennickHash(QStringLiteral("Zed")));

    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      rows << list->topLevelItem(i)->text(0) + '=' + list->topLevelItem(i)->text(1);
    // Sorted by the address text, not by name; the second 201 renamed nothing.
    QCOMPARE(rows, (QStringList{"10.0.0.1=Zed", "10.0.0.10=Wall 24", "10.0.0.9=Studio A"}));

    sheet->PushButton2_Action();
    // Closing the sheet clears TheServerConnectionWindow, so the announcement after it is handled
    // with no sheet to list it in.
    QVERIFY(!Module1::TheServerConnectionWindow);
    reply(QStringLiteral("10.0.0.4"), 201, QStringLiteral("Studio A\t") + good);
  }

  // A name that is not valid UTF-8 is digested as the bytes that came (the
  // digest below made separately with Python's hashlib over the Latin-1
  // bytes) and shown with each invalid byte read as Latin-1.
  void namesAreDigestedAsTheBytesReceived_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("digest");
    QTest::addColumn<QString>("shown");
    QTest::newRow("Latin-1") << QByteArray(
                                    "\xdcn\xef"
                                    "code wall")
                             << QByteArray("d3207af88a4852ad679a9201bc36fb08")
                             << QStringLiteral("\u00dcn\u00efcode wall");
    QTest::newRow("UTF-8") << QByteArray(
                                  "\xc3\x9cn\xc3\xaf"
                                  "code wall")
                           << QByteArray("9997658b2ac6179e64bacf01fa474bb5")
                           << QStringLiteral("\u00dcn\u00efcode wall");
  }
  void namesAreDigestedAsTheBytesReceived() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, digest);
    QFETCH(QString, shown);
    auto* sheet = new ServerConnectionWindow(MainWindow::instance());
    Module1::TheServerConnectionWindow = sheet;
    // Built from raw bytes, so invalid UTF-8 reaches the handler unchanged; the Latin-1 row is
    // accepted only if the digest covers those exact bytes.
    socket_->Event_ReceivedMessage(QStringLiteral("10.0.0.5"), 201, name + '\t' + digest);
    QTreeWidget* list = sheet->Listbox1();
    QCOMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(list->topLevelItem(0)->text(1), shown);
    sheet->PushButton2_Action();
  }

  void nameShownAsUtf8WithInvalidBytesAsLatin1_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ASCII") << QByteArray("Wall 1") << QStringLiteral("Wall 1");
    QTest::newRow("mixed") << QByteArray("\xe2\x82\xac \xa3") << QStringLiteral("\u20ac \u00a3");
    // A truncated, overlong or surrogate sequence, or one above U+10FFFF, is invalid, so each of
    // its bytes is shown as the Latin-1 character of the same value; the valid four-byte sequence
    // is decoded whole.
    QTest::newRow("cut sequence") << QByteArray("a\xe2\x82") << QStringLiteral("a\u00e2\u0082");
    QTest::newRow("overlong") << QByteArray("\xc0\xaf") << QStringLiteral("\u00c0\u00af");
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80")
                               << QStringLiteral("\u00ed\u00a0\u0080");
    QTest::newRow("four bytes") << QByteArray("\xf0\x9f\x8e\xac")
                                << QString::fromUtf8("\xf0\x9f\x8e\xac");
    QTest::newRow("above U+10FFFF")
        << QByteArray("\xf4\x90\x80\x80") << QStringLiteral("\u00f4\u0090\u0080\u0080");
  }
  void nameShownAsUtf8WithInvalidBytesAsLatin1() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QCOMPARE(kxEasyUDPSocket::NameOf(bytes), shown);
  }

  void otherCommandsAreIgnored() {
    Module1::TheConnectedServer = kServer;
    Module1::TheWaitingWindow = new winWaiting();
    // Commands 300 and 200 coming back from the server, and an unknown command, leave every piece
    // of state untouched and send nothing.
    reply(kServer, 300, QStringLiteral("Give me a time please."));
    reply(kServer, 200, QStringLiteral("Hello servers."));
    reply(kServer, -1, QString());
    QVERIFY(!Module1::ThePresentation);
    QCOMPARE(Module1::LastResponse, 0.0);
    QVERIFY(socket_->sent.isEmpty());
  }
};

QTEST_MAIN(ServerMessagesTest)
#include "ServerMessagesTest.moc"
