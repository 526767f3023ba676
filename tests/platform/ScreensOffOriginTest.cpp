// Screens when the window system puts the primary display away from its
// origin: the primary 1920 x 1080 at 1280,360 and a 1280 x 720 display at
// 0,0 (screens_primary_off_origin.json). The program sees the primary at 0,0
// and the other display up and to the left; windows land where it means.
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QtTest>

#include "platform/Screens.h"

using platform::Screens;

class ScreensOffOriginTest : public QObject {
  Q_OBJECT

 private slots:
  void primaryIsTheOrigin() {
    QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(1280, 360, 1920, 1080));
    QCOMPARE(Screens::count(), 2);
    QCOMPARE(Screens::rect(0), QRect(0, 0, 1920, 1080));
    QCOMPARE(Screens::rect(1), QRect(-1280, -360, 1280, 720));
    QCOMPARE(Screens::rect(2), QRect());
  }

  void placingTranslatesBack_data() {
    QTest::addColumn<QRect>("desktop");
    QTest::addColumn<QRect>("system");
    // The main window centred on display 0.
    QTest::newRow("centred on display 0")
        << QRect(610, 340, 700, 400) << QRect(1890, 700, 700, 400);
    // The bounding box of both displays: the whole window-system desktop.
    QTest::newRow("bounding box") << QRect(-1280, -360, 3200, 1440) << QRect(0, 0, 3200, 1440);
    QTest::newRow("display 1") << Screens::rect(1) << QRect(0, 0, 1280, 720);
  }
  void placingTranslatesBack() {
    QFETCH(QRect, desktop);
    QFETCH(QRect, system);
    QCOMPARE(Screens::toWindowSystem(desktop), system);
    // A window placed there lies on the screen the program meant.
    QWidget window(nullptr, Qt::FramelessWindowHint);
    window.setGeometry(Screens::toWindowSystem(desktop));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.geometry(), system);
    QCOMPARE(window.screen(), QGuiApplication::screenAt(system.center()));
  }
};

QTEST_MAIN(ScreensOffOriginTest)
#include "ScreensOffOriginTest.moc"
