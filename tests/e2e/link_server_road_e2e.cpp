// The whole road with a server: the client's own objects (start-up, main
// window, selection sheet, waiting window, presentation) run in this process
// on three displays, the independent Python peer runs beside it, both inside
// a network namespace that holds only loopback.
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include "core/App.h"
#include "core/Module1.h"
#include "core/kxMonitorSelector.h"
#include "e2e/link_client_process.h"
#include "link/ServerConnectionWindow.h"
#include "link/kxEasyUDPSocket.h"
#include "link/winWaiting.h"
#include "platform/Dialogs.h"
#include "platform/Keys.h"
#include "platform/media/MoviePlayer.h"
#include "presentation/kxQTMovieContainer.h"
#include "presentation/winBackground.h"
#include "support/TestEnv.h"
#include "ui/MainWindow.h"

namespace {

const QString kPeerAddress = QStringLiteral("127.0.0.2");
const QString kBadPeerAddress = QStringLiteral("127.0.0.3");
constexpr double kLoopSeconds = 10.0;
// Python alone may take seconds to start on a loaded machine; this bounds
// only the wait for the peer, not anything the client is held to.
constexpr int kPeerStartWithinMs = 30000;

// A server peer as a child process, with the lines it prints.
class Peer {
 public:
  Peer(const QStringList& extraArgs) {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
      while (process_.canReadLine()) lines_ << QString::fromUtf8(process_.readLine()).trimmed();
    });
    process_.start(QStringLiteral("python3"),
                   QStringList{testenv::sourceDir() + "/tests/peer/peer.py"} + extraArgs);
  }
  ~Peer() {
    process_.write("quit\n");
    if (!process_.waitForFinished(2000)) process_.kill();
    process_.waitForFinished(2000);
  }
  void command(const QByteArray& line) { process_.write(line + "\n"); }
  int countStarting(const QString& prefix) const {
    int n = 0;
    for (const QString& l : lines_) n += l.startsWith(prefix) ? 1 : 0;
    return n;
  }
  bool waitReady() {
    return QTest::qWaitFor([&] { return countStarting("ready") > 0; }, kPeerStartWithinMs);
  }

 private:
  QProcess process_;
  QStringList lines_;
};

media::MoviePlayer* referencePlayer() {
  winBackground* p = Module1::ThePresentation;
  if (p == nullptr || p->QuickTimeVideoArray.isEmpty()) return nullptr;
  return p->QuickTimeVideoArray.first()->kxMoviePlayer();
}

}  // namespace

class LinkServerRoadTest : public QObject {
  Q_OBJECT

  QString movie_;
  // The reference player against each 301 of the server, after the client
  // has handled it: player position minus the expected position.
  QList<double> errors_;
  QList<int> deSynced_;
  int timeReplies_ = 0;
  int startedOnReply_ = 0;  // which 301 found a presentation built after it

 private slots:
  void initTestCase() {
    platform::Dialogs::install(std::make_shared<platform::ScriptedDialogs>());
    media::MoviePlayer::setSoundEnabledForAll(false);
    QCOMPARE(App::Event_Open(), App::OpenOutcome::Running);
    QVERIFY(Module1::kxNetwork);
    QVERIFY(Module1::kxNetwork->IsOpen());
    QCOMPARE(Module1::InitialScreenCount, 3);

    // A frame-numbered-looking movie of the loop's length, made here.
    movie_ = QDir::temp().filePath(QStringLiteral("link_e2e_movie.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                            "testsrc=size=320x180:rate=25:duration=10", "-c:v",
                                            "libx264", "-pix_fmt", "yuv420p", "-g", "25", movie_});
    QVERIFY(ffmpeg.waitForFinished(60000));
    QCOMPARE(ffmpeg.exitCode(), 0);
    Module1::TheDisplayArray[0]->SelectedMovie = platform::FileRef::fromAbsolutePath(movie_);
    Module1::VideoMode = 1;  // Mirrored: every display plays display 0's video

    connect(Module1::kxNetwork, &EasyUDPSocket::ReceivedMessage, this,
            [this](const QString&, qint32 command, const QByteArray& data) {
              if (command != 301) return;
              ++timeReplies_;
              if (Module1::ThePresentation && startedOnReply_ == 0) startedOnReply_ = timeReplies_;
              media::MoviePlayer* player = referencePlayer();
              if (command != 301 || player == nullptr || !player->isPlaying()) return;
              const double P = kxEasyUDPSocket::NumberOf(kxEasyUDPSocket::Field(data, 2));
              const double expected =
                  P + (platform::microseconds() - Module1::LastRequest) / 2.0 / 1e6;
              double error = player->position() - expected;
              // Both clocks wrap at the loop's end.
              if (error > kLoopSeconds / 2) error -= kLoopSeconds;
              if (error < -kLoopSeconds / 2) error += kLoopSeconds;
              errors_ << error;
              deSynced_ << Module1::DeSynced;
            });
  }

  // Once with a server whose name is UTF-8, once with one whose name is
  // Latin-1 (not valid UTF-8): both are listed, by the name they mean.
  void theRoad_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("encoding");
    QTest::newRow("UTF-8 name") << QStringLiteral("E2E Peer") << QStringLiteral("utf-8");
    QTest::newRow("Latin-1 name") << QStringLiteral("\u00dcn\u00efcode wall")
                                  << QStringLiteral("latin-1");
  }
  void theRoad() {
    QFETCH(QString, name);
    QFETCH(QString, encoding);
    errors_.clear();
    deSynced_.clear();
    timeReplies_ = 0;
    startedOnReply_ = 0;
    Peer peer(
        {"--name", name, "--name-encoding", encoding, "--loop", "10", "--bind", kPeerAddress});
    Peer bad({"--name", "Bad Peer", "--loop", "10", "--bind", kBadPeerAddress, "--wrong-digest"});
    QVERIFY(peer.waitReady());
    QVERIFY(bad.waitReady());

    // "Start Client": the sheet lists the good peer only.
    MainWindow::instance()->StartPresentation();
    ServerConnectionWindow* sheet = Module1::TheServerConnectionWindow;
    QVERIFY(sheet);
    QTreeWidget* list = sheet->Listbox1();
    QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), 1, 3000);
    QVERIFY(QTest::qWaitFor([&] { return bad.countStarting("hello") > 0; }, 3000));
    QTest::qWait(300);
    QCOMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(list->topLevelItem(0)->text(0), kPeerAddress);
    QCOMPARE(list->topLevelItem(0)->text(1), name);

    list->setCurrentItem(list->topLevelItem(0));
    QTest::mouseClick(sheet->PushButton1(), Qt::LeftButton);
    QCOMPARE(Module1::TheConnectedServer, kPeerAddress);
    QVERIFY(Module1::TheWaitingWindow);
    QVERIFY(Module1::TheWaitingWindow->isVisible());
    QVERIFY(!MainWindow::instance()->isVisible());

    // The first time reply (about a second later) starts the presentation.
    QCOMPARE(peer.countStarting("time"), 0);
    QTRY_VERIFY_WITH_TIMEOUT(Module1::ThePresentation, 3000);
    QCOMPARE(startedOnReply_, 1);
    QCOMPARE(Module1::ThePresentation->QuickTimeVideos, 3);
    QTRY_VERIFY_WITH_TIMEOUT(Module1::ThePresentation->isVisible(), 3000);
    QVERIFY(!Module1::TheWaitingWindow->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(referencePlayer() && referencePlayer()->isPlaying(), 3000);

    // After a start the second counted out-of-step reply puts the reference
    // player on the server's clock; from then on it stays within 0.05 s.
    // When that reply comes before the players have started (a slow build),
    // the player starts late from the set position and the count begins
    // again from 0: eleven more seconds.
    QTRY_VERIFY_WITH_TIMEOUT(errors_.size() >= 4 && std::abs(errors_.last()) < 0.05, 16000);

    // The server's clock jumps 2 s: ten counted replies in a row leave the
    // player alone, the eleventh moves it.
    errors_.clear();
    deSynced_.clear();
    peer.command("shift 2.0");
    QTRY_VERIFY_WITH_TIMEOUT(
        !errors_.isEmpty() && std::abs(errors_.last()) < 0.05 && deSynced_.contains(10), 16000);
    // Replies that left before the shift are still in step (0): skip them.
    double largest = 0;
    for (double e : errors_) largest = std::max(largest, std::abs(e));
    QVERIFY(largest > 1.9);
    QList<int> climb;
    for (int d : deSynced_)
      if ((!climb.isEmpty() || d != 0) && (climb.isEmpty() || climb.last() != d)) climb << d;
    QCOMPARE(climb.mid(0, 11), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0}));

    // The server stops: back to waiting, and its next reply starts anew.
    QPointer<winBackground> first = Module1::ThePresentation.data();
    peer.command("stop");
    QTRY_VERIFY_WITH_TIMEOUT(!Module1::ThePresentation, 3000);
    QVERIFY(Module1::TheWaitingWindow->isVisible());
    QVERIFY(!Module1::CursorVisible);
    QTRY_VERIFY_WITH_TIMEOUT(Module1::ThePresentation, 3000);
    QVERIFY(Module1::ThePresentation.data() != first.data());
    QTRY_VERIFY_WITH_TIMEOUT(Module1::ThePresentation->isVisible(), 3000);

    // Escape returns to the main window and the requests end.
    QTest::keyClick(Module1::ThePresentation.data(), Qt::Key_Escape);
    QVERIFY(!Module1::ThePresentation);
    QVERIFY(!Module1::TheWaitingWindow);
    QVERIFY(MainWindow::instance()->isVisible());
    QVERIFY(Module1::CursorVisible);
    QTest::qWait(300);  // a reply already on its way may still be printed
    const int asked = peer.countStarting("time");
    QTest::qWait(1500);
    QCOMPARE(peer.countStarting("time"), asked);
  }
};

int main(int argc, char** argv) {
  linktest::ClientProcess client(argc, argv);
  LinkServerRoadTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}

#include "link_server_road_e2e.moc"
