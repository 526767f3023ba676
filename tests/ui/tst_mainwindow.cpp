// The main window: the display map (the worked examples directly, and the
// tiles of a real window over two screens), the option bar, the mode buttons
// and the Offset group, centring and title, the background.
#include <QCheckBox>
#include <QGroupBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>

#include "core/App.h"
#include "core/Module1.h"
#include "core/Pictures.h"
#include "core/kxMonitorSelector.h"
#include "link/ServerConnectionWindow.h"
#include "ui/MainWindow.h"

using Rects = QList<QRect>;

// The slots run in the order they are declared and share one main window and the globals of
// Module1, so each test starts from whatever the test before it left;
// beforeTheFirstTickOnlyTheBackgroundShows builds the window and the last slot closes it for good.
class tst_mainwindow : public QObject {
  Q_OBJECT

  MainWindow* window() { return MainWindow::instance(); }
  // The tiles' geometries in the order of Module1::TheDisplayArray, so index 1 is the second
  // display record and not the second tile from the left.
  QList<QRect> tileRects() {
    QList<QRect> rects;
    for (auto* t : std::as_const(Module1::TheDisplayArray)) rects << t->geometry();
    return rects;
  }

 private slots:
  void displayMap_data() {
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QRect>("box");
    QTest::addColumn<Rects>("displays");
    QTest::addColumn<Rects>("tiles");
    // The expected tiles in every row fit a 620 x 250 area at (40, 40), which is a 700 x 400
    // content area less 40 on each side and the strip from y = 330 down. Here the width is left
    // over, so the fit is by height: 1080 scales to 250 and 1920 to 444, and 40 + (620 - 444) / 2
    // = 128.
    QTest::newRow("one 1920x1080, fit to height")
        << QSize(700, 400) << QRect(0, 0, 1920, 1080) << Rects{{0, 0, 1920, 1080}}
        << Rects{{128, 40, 444, 250}};
    // Here the fit is by width: 620 / 3840 takes 1080 to 174, centred at 40 + (250 - 174) / 2 =
    // 78, and each display gets half of the 620, which is 310.
    QTest::newRow("two side by side, fit to width")
        << QSize(700, 400) << QRect(0, 0, 3840, 1080)
        << Rects{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}
        << Rects{{40, 78, 310, 174}, {350, 78, 310, 174}};
    // The box starts at -1680, so display 0 begins 1680 units in. At 620 / 3600 it lands at 40 +
    // 289 = 329 and is 331 wide, while the second display takes 40 with 289 x 181. The tiles come
    // in display order, not in left-to-right order.
    QTest::newRow("second left of main") << QSize(700, 400) << QRect(-1680, 0, 3600, 1080)
                                         << Rects{{0, 0, 1920, 1080}, {-1680, 0, 1680, 1050}}
                                         << Rects{{329, 72, 331, 186}, {40, 72, 289, 181}};
    // 1240 x 500 has exactly the area's ratio of 2.48, so the scale is 0.5 and the one tile fills
    // the whole 620 x 250.
    QTest::newRow("equal ratios") << QSize(700, 400) << QRect(0, 0, 1240, 500)
                                  << Rects{{0, 0, 1240, 500}} << Rects{{40, 40, 620, 250}};
  }
  void displayMap() {
    QFETCH(QSize, window);
    QFETCH(QRect, box);
    QFETCH(Rects, displays);
    QFETCH(Rects, tiles);
    QCOMPARE(MainWindow::DisplayMap(window.width(), window.height(), box, displays), tiles);
  }

  void optionBarLeft_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("left");
    // The expected values fit a 702-pixel bar centred in the width: (700 - 702) / 2 = -1, (1000 -
    // 702) / 2 = 149, and (701 - 702) / 2 = -0.5, truncated toward zero to 0.
    QTest::newRow("700") << 700 << -1;
    QTest::newRow("1000") << 1000 << 149;
    QTest::newRow("701, half dropped") << 701 << 0;
  }
  void optionBarLeft() {
    QFETCH(int, width);
    QFETCH(int, left);
    QCOMPARE(MainWindow::OptionBarLeft(width), left);
  }

  // The real window over the screens of screens_left_of_main.json.
  void beforeTheFirstTickOnlyTheBackgroundShows() {
    // No event loop has run yet, so Timer1 has not fired, and the bar and the tiles checked below
    // are still hidden.
    Module1::ResetToStartValues();
    App::InitializeRealMonitors();
    QVERIFY(MainWindow::exists());
    // The content is centred on display 0; the menu bar and toolbar sit above it.
    const int chrome = window()->ChromeHeight();
    QVERIFY(chrome > 0);
    QCOMPARE(window()->ContentArea()->geometry(), QRect(0, chrome, 700, 400));
    // 610 = (1920 - 700) / 2 and 340 = (1080 - 400) / 2 centre the content area itself, which is
    // why the chrome height comes off the frame's top and is added to its height.
    QCOMPARE(window()->geometry(), QRect(610, 340 - chrome, 700, 400 + chrome));
    QCOMPARE(window()->windowTitle(), QStringLiteral("Plenova Client: DEFAULT_SERVER"));
    QCOMPARE(window()->minimumSize(), QSize(700, 400 + chrome));
    QCOMPARE(window()->maximumSize(), QSize(32000, 32000 + chrome));
    QVERIFY(window()->isVisible());
    // A single-shot timer gives one layout pass, and the next test waits for it.
    QVERIFY(window()->Timer1()->isSingleShot());
    QVERIFY(window()->OptionBarCanvas()->isHidden());
    for (auto* t : std::as_const(Module1::TheDisplayArray)) QVERIFY(t->isHidden());
  }

  void theFirstTickLaysOutBarAndMap() {
    // QTRY keeps the event loop running until the first tick has laid out the bar and the tiles.
    QTRY_VERIFY(window()->OptionBarCanvas()->isVisible());
    // x = -1 is OptionBarLeft(700), and y = 400 - 70 puts the 70-pixel bar at the bottom of the
    // content area.
    QCOMPARE(window()->OptionBarCanvas()->geometry(), QRect(-1, 330, 702, 70));
    // These are the same tiles as the "second left of main" row of displayMap, because the window
    // is 700 x 400 over those screens.
    QCOMPARE(tileRects(), (Rects{{329, 72, 331, 186}, {40, 72, 289, 181}}));
    for (auto* t : std::as_const(Module1::TheDisplayArray)) QVERIFY(t->isVisible());
    // The controls keep their designed window positions.
    auto at = [this](QWidget* w) {
      // Maps each control's origin into content-area coordinates, so controls nested in group
      // boxes are compared in one frame.
      return QRect(w->mapTo(window()->ContentArea(), QPoint(0, 0)), w->size());
    };
    QCOMPARE(at(window()->GroupBox1()), QRect(102, 336, 308, 54));
    QCOMPARE(at(window()->RadioButton3()), QRect(319, 360, 82, 20));
    QCOMPARE(at(window()->GroupBox2()), QRect(422, 336, 176, 54));
    QCOMPARE(at(window()->OffsetCheckbox()), QRect(431, 360, 76, 20));
    QCOMPARE(at(window()->PushButton1()), QRect(510, 360, 80, 20));
    QCOMPARE(window()->GroupBox1()->title(), QStringLiteral("Mode"));
    QCOMPARE(window()->PushButton1()->text(), QStringLiteral("Set..."));
  }

  void aResizeLaysOutAgain() {
    // The content area becomes 1000 x 500, so the bar moves to OptionBarLeft(1000) = 149 and to y
    // = 500 - 70 = 430.
    window()->resize(1000, 500 + window()->ChromeHeight());
    QTRY_COMPARE(window()->OptionBarCanvas()->geometry(), QRect(149, 430, 702, 70));
    // The background box is read back from Module1, so the tiles are checked against DisplayMap's
    // own result for the new size, not against numbers worked out here.
    const QRect box(Module1::BackgroundLeft, Module1::BackgroundTop, Module1::BackgroundWidth,
                    Module1::BackgroundHeight);
    QCOMPARE(tileRects(),
             MainWindow::DisplayMap(1000, 500, box, {{0, 0, 1920, 1080}, {-1680, 0, 1680, 1050}}));
    QCOMPARE(tileRects().at(1).left(), 40);  // fitted to the width
    // Back to 700 x 400, because the later tests compare fixed coordinates at that size.
    window()->resize(700, 400 + window()->ChromeHeight());
    QTRY_COMPARE(window()->OptionBarCanvas()->geometry(), QRect(-1, 330, 702, 70));
  }

  void modeButtonsAndTheOffsetGroup() {
    MainWindow* w = window();
    // In mode 0 the Offset group and its checkbox start disabled.
    QVERIFY(w->RadioButton1()->isChecked());
    QVERIFY(!w->GroupBox2()->isEnabled());
    QVERIFY(!w->OffsetCheckbox()->isEnabled());
    w->RadioButton3()->click();
    QCOMPARE(Module1::VideoMode, 2);
    QVERIFY(w->GroupBox2()->isEnabled());
    QVERIFY(w->OffsetCheckbox()->isEnabled());
    // The checked state set here must survive the mode changes below, even while the group is
    // disabled.
    w->OffsetCheckbox()->click();
    QVERIFY(w->OffsetCheckbox()->isChecked());
    w->RadioButton2()->click();
    QCOMPARE(Module1::VideoMode, 1);
    QVERIFY(!w->RadioButton3()->isChecked());
    QVERIFY(!w->GroupBox2()->isEnabled());
    QVERIFY(w->OffsetCheckbox()->isChecked());  // kept
    // setChecked, not a click, still sets VideoMode to 2 and enables the group, so the handler
    // follows the toggled state and not only mouse clicks.
    w->RadioButton3()->setChecked(true);        // as a loaded preset selects it
    QCOMPARE(Module1::VideoMode, 2);
    QVERIFY(w->GroupBox2()->isEnabled());
    w->RadioButton1()->click();
    QCOMPARE(Module1::VideoMode, 0);
    QVERIFY(!w->GroupBox2()->isEnabled());
    QVERIFY(w->OffsetCheckbox()->isChecked());
  }

  void theTextureCoversAllButTheBottomStrip() {
    // The texture is converted to the same format as the grab, so the pixel values compare
    // directly.
    const QImage texture = TexturedBackground().convertToFormat(QImage::Format_RGB32);
    QVERIFY(!texture.isNull());
    // Hide the children so that only the window's own painting shows.
    window()->OptionBarCanvas()->hide();
    for (auto* t : std::as_const(Module1::TheDisplayArray)) t->hide();
    const QImage shot =
        window()->ContentArea()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int tw = texture.width();
    const int th = texture.height();
    // One point in the first texture tile, one in the tile to its right, the last pixel above the
    // strip at (699, 329), and one in the third column and second row. Each is compared with the
    // texture at its coordinates modulo the texture size.
    for (const QPoint p :
         {QPoint(3, 4), QPoint(tw + 3, 4), QPoint(699, 329), QPoint(tw * 2 + 7, th + 9)})
      QCOMPARE(shot.pixel(p), texture.pixel(p.x() % tw, p.y() % th));
    // The strip behind the option bar keeps the plain window background.
    QCOMPARE(shot.pixel(350, 390), window()->palette().color(QPalette::Window).rgb());
    window()->FullRefresh();
  }

  void startPresentationOpensTheSelectionSheet() {
    // A single start leaves a window-modal sheet parented to the main window and referenced from
    // Module1.
    window()->StartPresentation();
    QPointer<ServerConnectionWindow> first = Module1::TheServerConnectionWindow;
    QVERIFY(first);
    QCOMPARE(first->parentWidget(), window());
    QVERIFY(first->isVisible());
    QCOMPARE(first->windowModality(), Qt::WindowModal);
    // A second start takes the reference; the earlier sheet is not closed here.
    window()->StartPresentation();
    QVERIFY(Module1::TheServerConnectionWindow != first);
    QVERIFY(first && first->isVisible());
    QPointer<ServerConnectionWindow> second = Module1::TheServerConnectionWindow;
    // PushButton2 closes the second sheet, then the first. The QPointers null themselves once both
    // are destroyed, and the global reference is null afterwards too.
    for (auto* sheet : {second.data(), first.data()}) sheet->PushButton2()->click();
    QTRY_VERIFY(!first && !second);
    QVERIFY(!Module1::TheServerConnectionWindow);
  }

  // Last: it ends the application's event loop.
  void closingTheWindowQuitsTheApplication() {
    // With this off, exec can return only through the main window's own close handling, or through
    // the watchdog below.
    QGuiApplication::setQuitOnLastWindowClosed(false);  // the window's own close quits
    // Queued with zero delay, so the close runs only after exec below has started the loop.
    QTimer::singleShot(0, window(), [this] { window()->close(); });
    QTimer::singleShot(10000, [] { QCoreApplication::exit(2); });  // it did not quit
    // 0 is the window's own quit; 2 would mean the ten-second watchdog ended the loop instead.
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!window()->isVisible());
  }
};

QTEST_MAIN(tst_mainwindow)
#include "tst_mainwindow.moc"
