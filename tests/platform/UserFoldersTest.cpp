// The user's folders, above all the private temporary folder: it must never
// be a folder that another user planted or can reach.
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/UserFolders.h"

using platform::FileRef;
using platform::UserFolders;

namespace {
// Converts a path to the local 8-bit file-name encoding, as lstat, chmod, chown and qputenv need
// bytes and not a QString.
QByteArray native(const QString& path) {
  return QFile::encodeName(path);
}
// Returns only the permission bits. lstat does not follow a symbolic link, so a link reports its
// own mode and not its target's. A missing path gives 0, which never equals the 0700 or 0777 the
// tests expect.
unsigned modeOf(const QString& path) {
  struct stat st {};
  if (::lstat(native(path), &st) != 0) return 0;
  return st.st_mode & 0777;
}
}  // namespace

class UserFoldersTest : public QObject {
  Q_OBJECT

 private:
  // One scratch folder for the whole test object holds the runtime folder, the TMPDIR folder and
  // any planted target; init clears its contents before each test function.
  QTemporaryDir scratch_;
  QString runtime_, tmp_;
  // The folder expected whenever the runtime folder is refused: TMPDIR, then "plenova-" and the
  // effective user id, e.g. uid 1000 gives tmp_/plenova-1000.
  QString fallback() const { return tmp_ + "/plenova-" + QString::number(::geteuid()); }

 private slots:
  // Qt runs this before every test function and every data row, so each row starts with no runtime
  // folder and an empty TMPDIR folder.
  void init() {
    runtime_ = scratch_.path() + "/runtime";
    tmp_ = scratch_.path() + "/tmp";
    QDir(runtime_).removeRecursively();
    // An earlier row may have left the runtime path as a symbolic link or a plain file, which
    // removeRecursively does not take away.
    QFile::remove(runtime_);
    QDir(tmp_).removeRecursively();
    QVERIFY(QDir().mkpath(tmp_));
    // Both variables are set before each call, so the results below depend only on what the test
    // builds inside the scratch folder.
    qputenv("TMPDIR", native(tmp_));
    qputenv("XDG_RUNTIME_DIR", native(runtime_));
  }

  void runtimeFolderWhenPrivate() {
    QVERIFY(QDir().mkdir(runtime_));
    // Set explicitly because the mode mkdir gives depends on the process umask.
    QCOMPARE(::chmod(native(runtime_), 0700), 0);
    QCOMPARE(UserFolders::privateTemporary().absolutePath(), runtime_);
  }

  void runtimeFolderRefused_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("open to others") << "mode 0755";
    QTest::newRow("symbolic link") << "link";
    QTest::newRow("plain file") << "file";
    QTest::newRow("missing") << "missing";
    QTest::newRow("another user's") << "foreign";
  }
  // Each row leaves the runtime path in one state that must be refused; the "missing" row builds
  // nothing, since init has already removed it.
  void runtimeFolderRefused() {
    QFETCH(QString, kind);
    if (kind == "mode 0755") {
      QVERIFY(QDir().mkdir(runtime_));
      QCOMPARE(::chmod(native(runtime_), 0755), 0);
    } else if (kind == "link") {
      const QString real = scratch_.path() + "/real";
      QDir().mkdir(real);
      QCOMPARE(::chmod(native(real), 0700), 0);
      // The link's target is itself private (0700), so only the fact that the path is a link can
      // cause the refusal.
      QVERIFY(QFile::link(real, runtime_));
    } else if (kind == "file") {
      QFile f(runtime_);
      QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (kind == "foreign") {
      if (::geteuid() != 0) QSKIP("changing an owner needs root");
      QVERIFY(QDir().mkdir(runtime_));
      QCOMPARE(::chmod(native(runtime_), 0700), 0);
      // Hands the folder to an owner other than the test's own user, keeping the private mode.
      QCOMPARE(::chown(native(runtime_), 65534, 65534), 0);
    }
    const FileRef folder = UserFolders::privateTemporary();
    // Every refused case ends at the fallback, created as a real folder with mode 0700.
    QCOMPARE(folder.absolutePath(), fallback());
    QVERIFY(folder.isFolder());
    QCOMPARE(modeOf(fallback()), 0700u);
  }

  void noRuntimeFolderAtAll() {
    qunsetenv("XDG_RUNTIME_DIR");
    QCOMPARE(UserFolders::privateTemporary().absolutePath(), fallback());
    // A runtime path that is not absolute is refused like an unset one.
    qputenv("XDG_RUNTIME_DIR", "relative/path");
    QCOMPARE(UserFolders::privateTemporary().absolutePath(), fallback());
  }

  void fallbackOfOursGetsItsModeFixed() {
    QVERIFY(QDir().mkdir(fallback()));
    // A fallback folder owned by the user but open to everyone is kept, and its mode is narrowed
    // to 0700 rather than refused.
    QCOMPARE(::chmod(native(fallback()), 0777), 0);
    QCOMPARE(UserFolders::privateTemporary().absolutePath(), fallback());
    QCOMPARE(modeOf(fallback()), 0700u);
  }

  void plantedFallbackIsRefused_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("symbolic link to a folder") << "link";
    QTest::newRow("plain file") << "file";
    QTest::newRow("another user's folder") << "foreign";
  }
  void plantedFallbackIsRefused() {
    QFETCH(QString, kind);
    const QString target = scratch_.path() + "/planted-target";
    QDir(target).removeRecursively();
    QVERIFY(QDir().mkdir(target));
    // The target is left open (0777) so that any chmod made through a link would show in its mode
    // afterwards.
    QCOMPARE(::chmod(native(target), 0777), 0);
    if (kind == "link") {
      QVERIFY(QFile::link(target, fallback()));
    } else if (kind == "file") {
      QFile f(fallback());
      QVERIFY(f.open(QIODevice::WriteOnly));
    } else {
      if (::geteuid() != 0) QSKIP("changing an owner needs root");
      QVERIFY(QDir().mkdir(fallback()));
      QCOMPARE(::chmod(native(fallback()), 0777), 0);
      QCOMPARE(::chown(native(fallback()), 65534, 65534), 0);
    }
    // When the fallback is unusable no other place is tried: the result is an empty FileRef.
    QVERIFY(UserFolders::privateTemporary().isNone());
    // Left as it was: neither taken over nor changed.
    QCOMPARE(modeOf(target), 0777u);
    // Checked only for the foreign folder; for a link, lstat would give the link's own mode.
    if (kind == "foreign") QCOMPARE(modeOf(fallback()), 0777u);
  }

  // Where the file dialogs start: Documents once it exists, the home folder
  // before (a fresh account), never the working directory.
  void documentsOrHome() {
    QTemporaryDir home;
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toUtf8());
    // Unset so that the Documents location follows the temporary HOME and not the account's own
    // configuration.
    qunsetenv("XDG_CONFIG_HOME");
    const FileRef atHome = UserFolders::documentsOrHome();
    QVERIFY(QDir(home.path()).mkdir("Documents"));
    const FileRef inDocuments = UserFolders::documentsOrHome();
    // Restored before any QCOMPARE, because a failing comparison returns at once and would leave
    // HOME changed for the later tests.
    qputenv("HOME", savedHome);
    // qgetenv gives a null array for an unset variable, so a variable that was unset before stays
    // unset.
    if (!savedConfig.isNull()) qputenv("XDG_CONFIG_HOME", savedConfig);
    QCOMPARE(atHome.absolutePath(), home.path());
    QCOMPARE(inDocuments.absolutePath(), home.filePath("Documents"));
  }

  void standardLocationsAndOverrides() {
    QCOMPARE(UserFolders::applicationData().absolutePath(),
             QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    QCOMPARE(UserFolders::documents().absolutePath(),
             QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    QCOMPARE(UserFolders::executableFolder().absolutePath(),
             QCoreApplication::applicationDirPath());
    // By default the resources folder is a sibling "Resources" of the executable's folder.
    QCOMPARE(UserFolders::resourcesFolder(),
             UserFolders::executableFolder().parent().child("Resources"));

    const FileRef elsewhere = FileRef::fromAbsolutePath(scratch_.path());
    // An override replaces the computed location outright, even for the private temporary folder,
    // whose checks are skipped.
    UserFolders::overrideApplicationData(elsewhere);
    UserFolders::overrideDocuments(elsewhere);
    UserFolders::overridePrivateTemporary(elsewhere);
    UserFolders::overrideResourcesFolder(elsewhere);
    QCOMPARE(UserFolders::applicationData(), elsewhere);
    QCOMPARE(UserFolders::documents(), elsewhere);
    QCOMPARE(UserFolders::privateTemporary(), elsewhere);
    QCOMPARE(UserFolders::resourcesFolder(), elsewhere);
    // A default-constructed FileRef clears each override; only two of the four are checked to have
    // returned to their computed locations.
    UserFolders::overrideApplicationData(FileRef());
    UserFolders::overrideDocuments(FileRef());
    UserFolders::overridePrivateTemporary(FileRef());
    UserFolders::overrideResourcesFolder(FileRef());
    QVERIFY(UserFolders::applicationData() != elsewhere);
    QVERIFY(UserFolders::resourcesFolder() != elsewhere);
  }
};

// Runs with a QCoreApplication, which QCoreApplication::applicationDirPath needs.
QTEST_GUILESS_MAIN(UserFoldersTest)
#include "UserFoldersTest.moc"
