// A presenter that ends while the pages of its new pictures are still being
// written, on a real X server. Run under the address sanitizer, a thread of
// the presenter left running past its end is caught using freed memory.
#include <QtTest>

#include "platform/media/WindowPresenter.h"

using media::WindowPresenter;

class tst_WindowPresenterEnd : public QObject {
  Q_OBJECT

 private slots:
  void endsWhilePagesAreWritten() {
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    for (int round = 0; round < 5; ++round) {
      std::unique_ptr<WindowPresenter> presenter = WindowPresenter::create();
      QVERIFY(presenter);
      // Large pictures, whose pages take tens of ms to write: the first is
      // being written when the presenter ends.
      std::unique_ptr<WindowPresenter::Hold> hold = presenter->holdImages(QSize(4096, 4096));
      QVERIFY(hold);
      QCOMPARE(presenter->imagesMade(), std::uint64_t(3));
      hold.reset();
      presenter.reset();
    }
    // Time for a thread that outlived its presenter to reach the freed
    // memory before the process ends.
    QTest::qWait(500);
  }
};

QTEST_MAIN(tst_WindowPresenterEnd)
#include "tst_WindowPresenterEnd.moc"
