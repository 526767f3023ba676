// The quit that the toolkit raises by itself (the session manager ending the
// session) takes the program's one way out: the main window keeps the
// arrangement and the program ends with code 0, also while the server
// selection sheet, which refuses every close, is open and a modal dialog
// waits in an event loop of its own.
#include <QDialog>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "core/App.h"
#include "core/Module1.h"
#include "link/ServerConnectionWindow.h"
#include "platform/FileRef.h"
#include "ui/MainWindow.h"

class tst_quit : public QObject {
  Q_OBJECT

 private slots:
  void theSessionsQuitEndsTheProgramWhateverIsOpen() {
    QTemporaryDir support;
    Module1::ResetToStartValues();
    Module1::SupportFiles = platform::FileRef::fromAbsolutePath(support.path());
    App::InitializeRealMonitors();
    Module1::VideoMode = 1;
    MainWindow::instance()->show();
    QVERIFY(QTest::qWaitForWindowExposed(MainWindow::instance()));
    MainWindow::instance()->StartPresentation();
    const QPointer<ServerConnectionWindow> sheet = Module1::TheServerConnectionWindow;
    QVERIFY(sheet && sheet->isVisible());

    bool dialogLoopEnded = false;
    QTimer::singleShot(0, qApp, [&dialogLoopEnded] {
      QDialog dialog(MainWindow::instance());
      dialog.setWindowModality(Qt::ApplicationModal);
      QTimer::singleShot(0, qApp,
                         [] { QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit)); });
      dialog.exec();
      dialogLoopEnded = true;
    });
    QTimer giveUp;
    giveUp.setSingleShot(true);
    connect(&giveUp, &QTimer::timeout, qApp, [] { QCoreApplication::exit(2); });
    giveUp.start(10000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(dialogLoopEnded);
    QFile lastSettings(support.filePath(QStringLiteral("LastSettings")));
    QVERIFY(lastSettings.open(QIODevice::ReadOnly));
    QVERIFY(lastSettings.readLine().startsWith("1\t"));
    Module1::SupportFiles = {};
  }
};

// The application object is the program's own: its handling of the quit is
// what is tested.
int main(int argc, char** argv) {
  App app(argc, argv);
  tst_quit test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_quit.moc"
