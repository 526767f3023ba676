// The server selection sheet and the waiting window, driven as the operator
// would, with the socket's wire replaced by a list.
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include "RecordingSocket.h"
#include "core/Module1.h"
#include "link/ServerConnectionWindow.h"
#include "link/winWaiting.h"
#include "platform/Clock.h"
#include "platform/Keys.h"
#include "ui/MainWindow.h"

class ServerConnectionWindowTest : public QObject {
  Q_OBJECT

  RecordingSocket* socket_ = nullptr;

  ServerConnectionWindow* openSheet() {
    auto* sheet = new ServerConnectionWindow(MainWindow::instance());
    Module1::TheServerConnectionWindow = sheet;
    sheet->showAsSheet();
    return sheet;
  }
  void announce(const QString& address, const QString& name) {
    socket_->Event_ReceivedMessage(address, 201,
                                   (name + '\t' + Module1::FennickHash(name)).toUtf8());
  }

 private slots:
  void initTestCase() { platform::Keys::install(); }
  void init() {
    Module1::ResetToStartValues();
    Module1::ServerNetworkGroup = QStringLiteral("Plenova_Server_100");
    Module1::ClientNetworkGroup = QStringLiteral("Plenova_Client_100");
    Module1::BackgroundLeft = -1280;
    Module1::BackgroundTop = 0;
    Module1::BackgroundWidth = 3200;
    Module1::BackgroundHeight = 1080;
    socket_ = new RecordingSocket();
    Module1::kxNetwork = socket_;
    MainWindow::instance()->show();
  }
  void cleanup() {
    if (Module1::TheServerConnectionWindow)
      Module1::TheServerConnectionWindow->PushButton2_Action();
    Module1::ClosePresentation();
    delete socket_;
    QTest::qWait(0);
  }

  void sheetLayoutAndFirstDiscoveryAtOnce() {
    ServerConnectionWindow* sheet = openSheet();
    QCOMPARE(sheet->windowTitle(), QStringLiteral("Select Server"));
    QCOMPARE(sheet->size(), QSize(400, 300));
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    QCOMPARE(sheet->parentWidget(), MainWindow::instance());
    QCOMPARE(sheet->Label1()->text(), QStringLiteral("Select an Plenova 1.0.0 server..."));
    QCOMPARE(sheet->PushButton1()->text(), QStringLiteral("Connect"));
    QVERIFY(sheet->PushButton1()->isDefault());
    QVERIFY(!sheet->PushButton1()->isEnabled());
    QCOMPARE(sheet->PushButton2()->text(), QStringLiteral("Cancel"));
    QVERIFY(sheet->ProgressWheel1()->isVisible());
    QVERIFY(sheet->Listbox1()->isColumnHidden(0));
    QVERIFY(sheet->Listbox1()->isHeaderHidden());

    QCOMPARE(socket_->sent.size(), 1);
    QCOMPARE(socket_->sent[0].command, 200);
    QCOMPARE(socket_->sent[0].address, QStringLiteral("227.47.210.190"));  // the server group
    QCOMPARE(socket_->sent[0].data, QStringLiteral("Hello servers."));
    // The next one when the 5 s discovery timer fires.
    QVERIFY(sheet->Timer1()->isActive());
    QCOMPARE(sheet->Timer1()->interval(), 5000);
    QVERIFY(sheet->Timer1()->remainingTime() > 4500);
    QVERIFY(QTest::qWaitFor([&] { return socket_->sent.size() == 2; }, 6000));
    QCOMPARE(socket_->sent[1].command, 200);
  }

  void connectFollowsTheSelection() {
    ServerConnectionWindow* sheet = openSheet();
    announce(QStringLiteral("10.0.0.7"), QStringLiteral("Wall"));
    announce(QStringLiteral("10.0.0.3"), QStringLiteral("Lobby"));
    QTreeWidget* list = sheet->Listbox1();
    QVERIFY(!sheet->PushButton1()->isEnabled());
    list->setCurrentItem(list->topLevelItem(1));
    QVERIFY(sheet->PushButton1()->isEnabled());
    list->clearSelection();
    QVERIFY(!sheet->PushButton1()->isEnabled());
  }

  void rowsAlternateTheirBackground() {
    ServerConnectionWindow* sheet = openSheet();
    for (int i = 1; i <= 3; ++i)
      announce(QStringLiteral("10.0.0.%1").arg(i), QStringLiteral("S%1").arg(i));
    QTreeWidget* list = sheet->Listbox1();
    const QImage image = list->viewport()->grab().toImage();
    for (int row = 0; row < 3; ++row) {
      const QRect r = list->visualItemRect(list->topLevelItem(row));
      const QColor seen = image.pixelColor(r.right() - 3, r.center().y());
      QCOMPARE(seen.name(), row % 2 == 0 ? QStringLiteral("#f2f5f9") : QStringLiteral("#ffffff"));
    }
  }

  // The name column is 70 % of the list's width, the address column none,
  // and the grid has thin dotted lines between columns and none between rows.
  void columnsAndGridLines() {
    ServerConnectionWindow* sheet = openSheet();
    for (int i = 1; i <= 2; ++i)
      announce(QStringLiteral("10.0.0.%1").arg(i), QStringLiteral("S%1").arg(i));
    QTreeWidget* list = sheet->Listbox1();
    QCOMPARE(list->columnWidth(1), 402 * 70 / 100);
    QVERIFY(list->isColumnHidden(0) || list->columnWidth(0) == 0);
    const QImage image = list->viewport()->grab().toImage();
    const QRect row0 = list->visualItemRect(list->topLevelItem(0));
    const QRect row1 = list->visualItemRect(list->topLevelItem(1));
    const int edge = list->header()->sectionViewportPosition(1) + list->columnWidth(1) - 1;
    QSet<QString> onTheLine;
    for (int y = row0.top(); y <= row1.bottom(); ++y) onTheLine << image.pixelColor(edge, y).name();
    QVERIFY2(onTheLine.size() >= 3, qPrintable(QStringList(onTheLine.values()).join(' ')));
    // Past the name column the rows have no cell to paint.
    QCOMPARE(image.pixelColor(edge + 40, row0.center().y()).name(), QStringLiteral("#ffffff"));
    // No line between the rows: the boundary has the rows' own colours.
    QCOMPARE(image.pixelColor(edge / 2, row0.bottom()).name(), QStringLiteral("#f2f5f9"));
    QCOMPARE(image.pixelColor(edge / 2, row1.top()).name(), QStringLiteral("#ffffff"));
  }

  // A flood of forged announcements, each from a fresh address and with a
  // valid digest, arriving in no particular order: the list stops growing at
  // its cap, keeps its order by address, and the server the operator has
  // chosen stays listed, selected and connectable. While every listed
  // sender has answered the latest request a new address is not listed; a
  // listed one still keeps its row as it is.
  void floodOfAnnouncementsStopsAtTheCap() {
    ServerConnectionWindow* sheet = openSheet();
    QTreeWidget* list = sheet->Listbox1();
    const QString chosen = QStringLiteral("10.0.3.77");
    announce(chosen, QStringLiteral("Wall"));
    list->setCurrentItem(list->topLevelItem(0));
    QVERIFY(sheet->PushButton1()->isEnabled());

    constexpr int kCap = ServerConnectionWindow::kMaxServers;
    QStringList arrived{chosen};
    quint32 state = 12345;
    for (int i = 0; i < kCap + 200; ++i) {
      state = state * 1103515245u + 12345u;  // a fixed shuffle of the addresses
      const QString address =
          QStringLiteral("10.0.%1.%2").arg((state >> 16) % 7).arg((state >> 8) % 250);
      if (!arrived.contains(address)) arrived << address;
      announce(address, QStringLiteral("Forged %1").arg(i));
    }
    QVERIFY(arrived.size() > kCap);
    QStringList expected = arrived.mid(0, kCap);
    std::sort(expected.begin(), expected.end());
    QStringList rows;
    for (int row = 0; row < list->topLevelItemCount(); ++row)
      rows << list->topLevelItem(row)->text(0);
    QCOMPARE(rows, expected);

    announce(QStringLiteral("10.0.9.1"), QStringLiteral("Late"));  // new, past the cap
    announce(chosen, QStringLiteral("Renamed"));                   // listed already
    QCOMPARE(list->topLevelItemCount(), kCap);
    QVERIFY(list->findItems(QStringLiteral("10.0.9.1"), Qt::MatchExactly, 0).isEmpty());
    const QList<QTreeWidgetItem*> found = list->findItems(chosen, Qt::MatchExactly, 0);
    QCOMPARE(found.size(), 1);
    QTreeWidgetItem* item = found.first();
    QCOMPARE(item->text(1), QStringLiteral("Wall"));
    QCOMPARE(list->selectedItems(), QList<QTreeWidgetItem*>{item});
    QVERIFY(sheet->PushButton1()->isEnabled());

    // Still chosen as the operator chooses: a click on its row, then "Connect".
    list->clearSelection();
    QVERIFY(!sheet->PushButton1()->isEnabled());
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    QCOMPARE(list->selectedItems(), QList<QTreeWidgetItem*>{item});
    QTest::mouseClick(sheet->PushButton1(), Qt::LeftButton);
    QCOMPARE(Module1::TheConnectedServer, chosen);
    QVERIFY(Module1::TheWaitingWindow);
  }

  // 300 forged senders, each from a fresh address, answer once and fill the
  // rows before the real server answers; a flood of forged announcements
  // goes on, 500 a second (2,500 a discovery round). The real server, which
  // answers every request from then on, is listed within two rounds, keeps
  // its row and the operator's choice of it, and is the one connected.
  void theRealServerIsListedAfterForgedSenders() {
    ServerConnectionWindow* sheet = openSheet();
    QTreeWidget* list = sheet->Listbox1();
    int forged = 0;
    auto forge = [&](int count) {
      for (int i = 0; i < count; ++i, ++forged)
        announce(QStringLiteral("10.77.%1.%2").arg(forged / 250).arg(forged % 250),
                 QStringLiteral("Forged"));
    };
    forge(300);
    QCOMPARE(list->topLevelItemCount(), ServerConnectionWindow::kMaxServers);

    const QString real = QStringLiteral("10.50.0.9");
    auto realRow = [&] { return list->findItems(real, Qt::MatchExactly, 0).value(0); };
    auto round = [&] {
      sheet->Timer1_Action();
      forge(20);  // what the flood gets in before the server's answer
      announce(real, QStringLiteral("Wall"));
      forge(2480);
    };
    for (int rounds = 0; rounds < 2 && !realRow(); ++rounds) round();
    QTreeWidgetItem* row = realRow();
    QVERIFY2(row, "the real server is not listed after two rounds");
    QCOMPARE(row->text(1), QStringLiteral("Wall"));

    list->scrollToItem(row);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(row).center());
    QCOMPARE(list->selectedItems(), QList<QTreeWidgetItem*>{row});
    for (int rounds = 0; rounds < 4; ++rounds) round();
    QCOMPARE(realRow(), row);
    QCOMPARE(list->selectedItems(), QList<QTreeWidgetItem*>{row});
    QCOMPARE(list->topLevelItemCount(), ServerConnectionWindow::kMaxServers);
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) rows << list->topLevelItem(i)->text(0);
    QStringList sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(rows, sorted);
    QVERIFY(sheet->PushButton1()->isEnabled());
    QTest::mouseClick(sheet->PushButton1(), Qt::LeftButton);
    QCOMPARE(Module1::TheConnectedServer, real);
  }

  // Rows whose senders answered one of the last two requests keep them; the
  // operator's chosen row stays even when its sender falls silent.
  void silentRowsGiveWayButNotTheChosenOne() {
    ServerConnectionWindow* sheet = openSheet();
    QTreeWidget* list = sheet->Listbox1();
    constexpr int kCap = ServerConnectionWindow::kMaxServers;
    auto address = [](const char* net, int i) {
      return QStringLiteral("10.%1.%2.%3").arg(net).arg(i / 250).arg(i % 250);
    };
    for (int i = 0; i < kCap; ++i) announce(address("1", i), QStringLiteral("First"));
    QTreeWidgetItem* chosen = list->topLevelItem(7);
    list->setCurrentItem(chosen);
    const QString chosenAddress = chosen->text(0);

    sheet->Timer1_Action();  // all of them answered the request before this one
    for (int i = 0; i < 50; ++i) announce(address("2", i), QStringLiteral("Second"));
    QVERIFY(list->findItems(QStringLiteral("10.2."), Qt::MatchStartsWith, 0).isEmpty());

    sheet->Timer1_Action();  // now none answered the last two
    for (int i = 0; i < kCap + 50; ++i) announce(address("3", i), QStringLiteral("Third"));
    QCOMPARE(list->topLevelItemCount(), kCap);
    QCOMPARE(list->findItems(QStringLiteral("10.1."), Qt::MatchStartsWith, 0),
             QList<QTreeWidgetItem*>{chosen});
    QCOMPARE(chosen->text(0), chosenAddress);
    QCOMPARE(list->selectedItems(), QList<QTreeWidgetItem*>{chosen});
    QCOMPARE(list->findItems(QStringLiteral("10.3."), Qt::MatchStartsWith, 0).size(), kCap - 1);
  }

  void cancelKeepsTheChosenServer() {
    Module1::TheConnectedServer = QStringLiteral("10.9.9.9");
    QPointer<ServerConnectionWindow> sheet = openSheet();
    announce(QStringLiteral("10.0.0.7"), QStringLiteral("Wall"));
    sheet->Listbox1()->setCurrentItem(sheet->Listbox1()->topLevelItem(0));
    QTest::mouseClick(sheet->PushButton2(), Qt::LeftButton);
    QVERIFY(!Module1::TheServerConnectionWindow);
    QCOMPARE(Module1::TheConnectedServer, QStringLiteral("10.9.9.9"));
    QVERIFY(!Module1::TheWaitingWindow);
    QTRY_VERIFY(!sheet);
  }

  void escapeDoesNotCloseTheSheet() {
    ServerConnectionWindow* sheet = openSheet();
    QTest::keyClick(sheet, Qt::Key_Escape);
    QVERIFY(sheet->isVisible());
    QCOMPARE(Module1::TheServerConnectionWindow.data(), sheet);
  }

  void doubleClickWithoutSelectionDoesNothing() {
    ServerConnectionWindow* sheet = openSheet();
    sheet->Listbox1_DoubleClick();
    QVERIFY(sheet->isVisible());
    QCOMPARE(Module1::TheConnectedServer, QStringLiteral("0.0.0.0"));
  }

  void connectOpensTheWaitingWindowWhichAsksAfterOneSecond() {
    ServerConnectionWindow* sheet = openSheet();
    announce(QStringLiteral("10.0.0.7"), QStringLiteral("Wall"));
    announce(QStringLiteral("10.0.0.3"), QStringLiteral("Lobby"));
    sheet->Listbox1()->setCurrentItem(sheet->Listbox1()->topLevelItem(1));  // 10.0.0.7
    socket_->sent.clear();
    QTest::mouseClick(sheet->PushButton1(), Qt::LeftButton);

    QCOMPARE(Module1::TheConnectedServer, QStringLiteral("10.0.0.7"));
    QVERIFY(!Module1::TheServerConnectionWindow);
    QVERIFY(!MainWindow::instance()->isVisible());
    winWaiting* waiting = Module1::TheWaitingWindow;
    QVERIFY(waiting);
    QVERIFY(waiting->isVisible());
    QCOMPARE(waiting->geometry(), QRect(-1280, 0, 3200, 1080));
    QCOMPARE(waiting->windowTitle(), QStringLiteral("Plenova Presentation"));
    QVERIFY(waiting->windowFlags().testFlag(Qt::FramelessWindowHint));

    QCOMPARE(socket_->sent.size(), 0);  // not at once
    QVERIFY(QTest::qWaitFor([&] { return !socket_->sent.isEmpty(); }, 1500));
    QCOMPARE(socket_->sent[0].command, 300);
    QCOMPARE(socket_->sent[0].address, QStringLiteral("10.0.0.7"));
    QCOMPARE(socket_->sent[0].data, QStringLiteral("Give me a time please."));
  }

  void waitingTimerAsksEverySecondAndClearsTheCount() {
    Module1::TheConnectedServer = QStringLiteral("10.0.0.7");
    auto clock = std::make_shared<platform::ManualClock>();
    clock->setUs(50'000'000);
    platform::setProgramClock(clock);
    winWaiting waiting;
    Module1::ResyncCount = 1;
    waiting.NetworkUpdateTimer_Action();  // nothing sent yet: both at 0
    QCOMPARE(Module1::ResyncCount, 0);
    QCOMPARE(socket_->count(300), 1);
    clock->advanceUs(800);  // unanswered and younger than 900 us: not again
    waiting.NetworkUpdateTimer_Action();
    QCOMPARE(socket_->count(300), 1);
    clock->advanceUs(1'000'000);  // unanswered for a second: again
    waiting.NetworkUpdateTimer_Action();
    QCOMPARE(socket_->count(300), 2);
    Module1::LastResponse = platform::microseconds();  // answered: again at once
    waiting.NetworkUpdateTimer_Action();
    QCOMPARE(socket_->count(300), 3);
    platform::setProgramClock(nullptr);
  }

  void escapeOrClickReturnsToTheMainWindow_data() {
    QTest::addColumn<bool>("click");
    QTest::newRow("escape") << false;
    QTest::newRow("click") << true;
  }
  void escapeOrClickReturnsToTheMainWindow() {
    QFETCH(bool, click);
    MainWindow::instance()->hide();
    QPointer<winWaiting> waiting = new winWaiting();
    Module1::TheWaitingWindow = waiting.data();
    waiting->show();
    QTest::keyClick(waiting, Qt::Key_A);  // any other key does nothing
    QVERIFY(waiting->isVisible());
    if (click)
      QTest::mouseClick(waiting, Qt::LeftButton, {}, QPoint(200, 100));
    else
      QTest::keyClick(waiting, Qt::Key_Escape);
    QVERIFY(!Module1::TheWaitingWindow);
    QVERIFY(MainWindow::instance()->isVisible());
    QTRY_VERIFY(!waiting);
  }
};

QTEST_MAIN(ServerConnectionWindowTest)
#include "ServerConnectionWindowTest.moc"
