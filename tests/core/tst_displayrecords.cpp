// Display records and the desktop bounding box from the real screens. Each
// case runs this program again as a child with its own set of offscreen
// screens (one set per application object) and reads back what it made.
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>

#include "core/App.h"
#include "core/Module1.h"
#include "core/kxMonitorSelector.h"
#include "ui/MainWindow.h"

namespace {

// Child: the records and the box, one line each.
int runChild(int argc, char** argv) {
  // The application object must exist before InitializeRealMonitors reads the screens, and this
  // process sees only the offscreen screens its QT_QPA_PLATFORM configuration describes.
  QApplication app(argc, argv);
  App::InitializeRealMonitors();
  std::printf("box %d %d %d %d\n", Module1::BackgroundLeft, Module1::BackgroundTop,
              Module1::BackgroundWidth, Module1::BackgroundHeight);
  // In the "none" case the expected line is "count 0 window 0", so with no screens no main window
  // may be created.
  std::printf("count %d window %d\n", Module1::InitialScreenCount, MainWindow::exists() ? 1 : 0);
  // std::as_const keeps the range loop from detaching the shared list.
  for (const kxMonitorSelector* t : std::as_const(Module1::TheDisplayArray)) {
    std::printf(
        "record %d %d %d %d %d size %dx%d hidden %d audio %d poster %d movie %d inwindow %d\n",
        t->DisplayNumber, t->RealLeft, t->RealTop, t->RealWidth, t->RealHeight, t->width(),
        t->height(), t->isHidden() ? 1 : 0, t->Audio ? 1 : 0, t->PosterImage.isNull() ? 0 : 1,
        t->SelectedMovie.isNone() ? 0 : 1, t->window() == MainWindow::instance() ? 1 : 0);
  }
  return 0;
}

using Screens = QList<QRect>;

}  // namespace

class tst_displayrecords : public QObject {
  Q_OBJECT
 private slots:
  void recordsAndBox_data() {
    QTest::addColumn<Screens>("screens");
    QTest::addColumn<QStringList>("expected");
    // The tail that every record line shares for a tile just made: 256x256, hidden, audio on, no
    // poster, no movie, and placed in the main window.
    const QString fresh = " size 256x256 hidden 1 audio 1 poster 0 movie 0 inwindow 1";
    // Box: left is min(0, -1280) = -1280, top 0, width 1920 - (-1280) = 3200, height max(1080, 56
    // + 1024) = 1080.
    QTest::newRow("main and one at -1280,56")
        << Screens{{0, 0, 1920, 1080}, {-1280, 56, 1280, 1024}}
        << QStringList{"box -1280 0 3200 1080", "count 2 window 1",
                       "record 0 0 0 1920 1080" + fresh, "record 1 -1280 56 1280 1024" + fresh};
    // The primary display's corner is the origin wherever the window system
    // puts it.
    QTest::newRow("one at 100,100")
        << Screens{{100, 100, 800, 600}}
        << QStringList{"box 0 0 800 600", "count 1 window 1", "record 0 0 0 800 600" + fresh};
    QTest::newRow("one 1440x900") << Screens{{0, 0, 1440, 900}}
                                  << QStringList{"box 0 0 1440 900", "count 1 window 1",
                                                 "record 0 0 0 1440 900" + fresh};
    // Box: top -768, bottom 1080, so the height is 1848; left stays 0 and right is max(1920, 200 +
    // 1024) = 1920.
    QTest::newRow("above and left")
        << Screens{{0, 0, 1920, 1080}, {200, -768, 1024, 768}}
        << QStringList{"box 0 -768 1920 1848", "count 2 window 1", "record 0 0 0 1920 1080" + fresh,
                       "record 1 200 -768 1024 768" + fresh};
    // With an empty screen list no record lines are printed.
    QTest::newRow("none") << Screens{} << QStringList{"box 0 0 0 0", "count 0 window 0"};
  }

  void recordsAndBox() {
    QFETCH(Screens, screens);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    QJsonArray list;
    int n = 0;
    // Each rectangle becomes a screen named s0, s1 and so on, at 96 dpi with a device pixel ratio
    // of 1, so the logical coordinates equal the rectangle's values.
    for (const QRect& r : screens)
      list.append(QJsonObject{{"name", QString("s%1").arg(n++)},
                              {"x", r.x()},
                              {"y", r.y()},
                              {"width", r.width()},
                              {"height", r.height()},
                              {"logicalDpi", 96},
                              {"logicalBaseDpi", 96},
                              {"dpr", 1}});
    // The configuration lives in the temporary directory and goes away with it when the case ends.
    const QString config = dir.filePath("screens.json");
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(
        QJsonDocument(QJsonObject{{"windowFrameMargins", false}, {"screens", list}}).toJson());
    file.close();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config);
    // The child gets a runtime folder of its own inside the same temporary directory.
    env.insert("XDG_RUNTIME_DIR", dir.path());
    child.setProcessEnvironment(env);
    // Runs this same executable; a last argument of --child makes main take the child path.
    child.start(QCoreApplication::applicationFilePath(), {"--child"});
    // A child that has not finished within 60 seconds fails the case.
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);
    const QStringList lines =
        QString::fromUtf8(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines, expected);
  }
};

int main(int argc, char** argv) {
  // Dropping the flag from argc hides it from QApplication, and returning here keeps the child
  // from ever making a second application object.
  if (argc > 1 && qstrcmp(argv[argc - 1], "--child") == 0) return runChild(argc - 1, argv);
  // The driver only starts children and reads their output, so it needs no GUI application.
  QCoreApplication app(argc, argv);
  tst_displayrecords test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_displayrecords.moc"
