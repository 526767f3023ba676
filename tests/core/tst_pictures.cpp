// The bundle pictures: each loads from the resources folder, and a picture
// that was missing is found once it is there.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "core/Pictures.h"
#include "platform/UserFolders.h"
#include "support/TestEnv.h"

using platform::FileRef;
using Accessor = QImage (*)();
Q_DECLARE_METATYPE(Accessor)

class tst_pictures : public QObject {
  Q_OBJECT
 private slots:
  void cleanup() { platform::UserFolders::overrideResourcesFolder({}); }

  // First, while no accessor has cached anything.
  void aMissingPictureIsTriedAgainAndAFoundOneKept() {
    QTemporaryDir dir;
    const QString file = dir.filePath("PosterOverlay.png");
    platform::UserFolders::overrideResourcesFolder(FileRef::fromAbsolutePath(dir.path()));
    QVERIFY(PosterOverlay().isNull());
    QFile garbage(file);
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a picture");
    garbage.close();
    QVERIFY(PosterOverlay().isNull());
    QVERIFY(QFile::remove(file));
    QVERIFY(QFile::copy(testenv::sourceDir() + "/Resources/PosterOverlay.png", file));
    const QImage found = PosterOverlay();
    QVERIFY(!found.isNull());
    QVERIFY(QFile::remove(file));
    QCOMPARE(PosterOverlay(), found);  // kept, not read again
  }

  void everyPictureOfTheBuildTree_data() {
    QTest::addColumn<Accessor>("accessor");
    QTest::newRow("Plenova_64x64") << &Plenova_64x64;
    QTest::newRow("TexturedBackground") << &TexturedBackground;
    QTest::newRow("PosterOverlay") << &PosterOverlay;
    QTest::newRow("OffsetArrows") << &OffsetArrows;
    QTest::newRow("toolbar-open") << &toolbaropen;
    QTest::newRow("toolbar-play") << &toolbarplay;
    QTest::newRow("toolbar-save") << &toolbarsave;
  }
  void everyPictureOfTheBuildTree() {
    // The executable's own "Resources" beside bin/, as the program finds it.
    QFETCH(Accessor, accessor);
    const QImage picture = accessor();
    QVERIFY(!picture.isNull());
    QVERIFY(picture.width() >= 16 && picture.height() >= 16);
  }
};

QTEST_GUILESS_MAIN(tst_pictures)
#include "tst_pictures.moc"
