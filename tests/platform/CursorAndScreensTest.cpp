// The screens as the program numbers them, and hiding the cursor.
#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

#include "platform/Cursor.h"
#include "platform/Screens.h"

using platform::Cursor;
using platform::Screens;

class CursorAndScreensTest : public QObject {
  Q_OBJECT

 private slots:
  void screensInGlobalPixelsPrimaryFirst() {
    // The screens of screens.json: three displays side by side.
    QCOMPARE(Screens::count(), 3);
    QCOMPARE(Screens::rect(0), QGuiApplication::primaryScreen()->geometry());
    QCOMPARE(Screens::rect(0), QRect(0, 0, 1920, 1080));
    QCOMPARE(Screens::rect(1), QRect(1920, 0, 1920, 1080));
    QCOMPARE(Screens::rect(2), QRect(3840, 0, 1280, 720));
    QCOMPARE(Screens::rect(3), QRect());
    QCOMPARE(Screens::rect(-1), QRect());
  }

  void hideAndShowArePaired() {
    QVERIFY(!Cursor::isHidden());
    QVERIFY(!QGuiApplication::overrideCursor());
    Cursor::hide();
    QVERIFY(Cursor::isHidden());
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
    Cursor::hide();  // hidden already: one show brings it back
    Cursor::show();
    QVERIFY(!Cursor::isHidden());
    QVERIFY(!QGuiApplication::overrideCursor());
    Cursor::show();  // shown already: another cursor of the program survives
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    Cursor::show();
    QVERIFY(QGuiApplication::overrideCursor());
    QGuiApplication::restoreOverrideCursor();
  }
};

QTEST_MAIN(CursorAndScreensTest)
#include "CursorAndScreensTest.moc"
