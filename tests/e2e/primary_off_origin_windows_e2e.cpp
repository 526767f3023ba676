// The client's start-up and its full-desktop windows on an X server whose
// primary display lies right of the origin: the primary 1920x1080 at 1280,0
// and a 1280x720 display at 0,0. The program sees display 0 at 0,0 and
// display 1 left of it; the waiting and presentation windows still cover the
// whole desktop, and each display's movie area lies on its display, as the X
// server reports them.
#include <QCheckBox>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include "core/App.h"
#include "core/Module1.h"
#include "core/kxMonitorSelector.h"
#include "e2e/link_client_process.h"
#include "link/winWaiting.h"
#include "platform/Dialogs.h"
#include "presentation/kxQTMovieContainer.h"
#include "presentation/winBackground.h"
#include "ui/MainWindow.h"

namespace {

// A top-level window's rectangle as the X server has it.
QRect xGeometry(QWidget* window) {
  QProcess xwininfo;
  xwininfo.start(QStringLiteral("xwininfo"), {"-id", QString::number(window->winId())});
  if (!xwininfo.waitForFinished(10000)) return {};
  const QString info = QString::fromUtf8(xwininfo.readAllStandardOutput());
  auto field = [&](const char* name) {
    const QRegularExpression re(QStringLiteral("%1:\\s*(-?\\d+)").arg(QLatin1String(name)));
    return re.match(info).captured(1).toInt();
  };
  return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
          field("Height")};
}

QRect realRect(const kxMonitorSelector* t) {
  return {t->RealLeft, t->RealTop, t->RealWidth, t->RealHeight};
}

}  // namespace

class PrimaryOffOriginWindowsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    platform::Dialogs::install(std::make_shared<platform::ScriptedDialogs>());
    QCOMPARE(App::Event_Open(), App::OpenOutcome::Running);
    QCOMPARE(Module1::InitialScreenCount, 2);
  }

  void displaysAndBoxStartAtThePrimary() {
    QCOMPARE(realRect(Module1::TheDisplayArray[0]), QRect(0, 0, 1920, 1080));
    QCOMPARE(realRect(Module1::TheDisplayArray[1]), QRect(-1280, 0, 1280, 720));
    QCOMPARE(QRect(Module1::BackgroundLeft, Module1::BackgroundTop, Module1::BackgroundWidth,
                   Module1::BackgroundHeight),
             QRect(-1280, 0, 3200, 1080));
    QVERIFY(QTest::qWaitForWindowExposed(MainWindow::instance()));
    // Its content is centred; the menu bar and the toolbar sit above it.
    const int chrome = MainWindow::instance()->ChromeHeight();
    QCOMPARE(xGeometry(MainWindow::instance()), QRect(1890, 340 - chrome, 700, 400 + chrome));
  }

  void waitingWindowCoversTheDesktop() {
    auto* waiting = new winWaiting();
    waiting->show();
    QVERIFY(QTest::qWaitForWindowExposed(waiting));
    QCOMPARE(xGeometry(waiting), QRect(0, 0, 3200, 1080));
    delete waiting;
  }

  void presentationCoversTheDesktop_data() {
    QTest::addColumn<int>("videoMode");
    QTest::addColumn<bool>("offsets");  // 10, 20, 30, 40 enabled
    QTest::addColumn<QRect>("window");
    QTest::addColumn<QList<QRect>>("areas");  // each container, in X coordinates
    QTest::newRow("Standard") << 0 << true << QRect(0, 0, 3200, 1080)
                              << QList<QRect>{{1280, 0, 1920, 1080}, {0, 0, 1280, 720}};
    QTest::newRow("Spanned") << 2 << false << QRect(0, 0, 3200, 1080)
                             << QList<QRect>{{0, 0, 3200, 1080}};
    QTest::newRow("Spanned with offsets")
        << 2 << true << QRect(-10, -20, 3240, 1140) << QList<QRect>{{-10, -20, 3240, 1140}};
  }
  void presentationCoversTheDesktop() {
    QFETCH(int, videoMode);
    QFETCH(bool, offsets);
    QFETCH(QRect, window);
    QFETCH(QList<QRect>, areas);
    Module1::VideoMode = videoMode;
    MainWindow::instance()->OffsetCheckbox()->setChecked(offsets);
    Module1::OffsetLeft = 10;
    Module1::OffsetTop = 20;
    Module1::OffsetRight = 30;
    Module1::OffsetBottom = 40;

    Module1::StartPlayers(10.0);
    winBackground* presentation = Module1::ThePresentation;
    QVERIFY(presentation);
    QVERIFY(QTest::qWaitForWindowExposed(presentation));
    QCOMPARE(xGeometry(presentation), window);
    QList<QRect> placed;
    for (kxQTMovieContainer* c : std::as_const(presentation->QuickTimeVideoArray))
      placed << QRect(c->mapToGlobal(QPoint(0, 0)), c->size());
    QCOMPARE(placed, areas);
    Module1::ClosePresentation();
    QVERIFY(!Module1::ThePresentation);
  }
};

int main(int argc, char** argv) {
  linktest::ClientProcess client(argc, argv);
  PrimaryOffOriginWindowsTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}

#include "primary_off_origin_windows_e2e.moc"
