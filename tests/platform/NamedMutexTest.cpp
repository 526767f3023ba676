// The single-instance guard: one holder at a time, across processes, and a
// holder that dies leaves it free.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/NamedMutex.h"
#include "platform/UserFolders.h"

using platform::FileRef;
using platform::NamedMutex;
using platform::UserFolders;

class NamedMutexTest : public QObject {
  Q_OBJECT

 private:
  // Holds the lock files for the whole test object, through the override set in initTestCase.
  QTemporaryDir scratch_;
  QString lockPath(const QString& encodedName) const {
    // Where a lock file is expected: the folder, then the encoded name, then ".lock". A blank in
    // the name becomes %20 and a slash becomes %2F.
    return scratch_.path() + "/" + encodedName + ".lock";
  }
  // Runs a shell that holds the lock file until it is killed.
  static bool startHolder(QProcess& process, const QString& path) {
    // Opens descriptor 9 for appending, so the file is created without being truncated. flock -n
    // fails at once if the lock is taken, and "locked" is printed only after it is held. Because
    // of exec, sleep keeps descriptor 9 in the same process, so killing that process frees the
    // lock. "holder" fills $0 and the path is $1.
    process.start("/bin/sh", {"-c",
                              "exec 9>>\"$1\"; flock -n 9 || exit 1; echo locked; "
                              "exec sleep 60",
                              "holder", path});
    // Waits up to 10 s for the first output.
    if (!process.waitForReadyRead(10000)) return false;
    return process.readAllStandardOutput() == "locked\n";
  }
  static int flockFromOtherProcess(const QString& path) {
    // Returns flock's exit code. With -n, the tests expect 1 while the lock is held elsewhere.
    return QProcess::execute("flock", {"-n", path, "true"});
  }

 private slots:
  void initTestCase() {
    UserFolders::overridePrivateTemporary(FileRef::fromAbsolutePath(scratch_.path()));
  }
  // Passing a none ref puts the default folder back.
  void cleanupTestCase() { UserFolders::overridePrivateTemporary(FileRef()); }

  void oneHolderInProcess() {
    auto first = std::make_unique<NamedMutex>("Plenova Mutex");
    QVERIFY(first->tryLock());
    QVERIFY(first->isLocked());
    // Asking again while already holding the lock still succeeds.
    QVERIFY(first->tryLock());  // asking again while holding it
    NamedMutex second("Plenova Mutex");
    // A second object with the same name is refused even inside the same process.
    QVERIFY(!second.tryLock());
    QVERIFY(!second.isLocked());
    QCOMPARE(second.state(), NamedMutex::State::HeldElsewhere);
    NamedMutex other("Another Mutex");
    QVERIFY(other.tryLock());
    // Destroying the holder frees the name for second.
    first.reset();
    QVERIFY(second.tryLock());
  }

  void otherProcessesAreRefused() {
    NamedMutex mutex("Plenova Mutex");
    QVERIFY(mutex.tryLock());
    QVERIFY(QFile::exists(lockPath("Plenova%20Mutex")));
    QCOMPARE(flockFromOtherProcess(lockPath("Plenova%20Mutex")), 1);
    struct stat st {};
    QCOMPARE(::lstat(QFile::encodeName(lockPath("Plenova%20Mutex")), &st), 0);
    // The lock file is readable and writable by its owner only: 0600.
    QCOMPARE(st.st_mode & 0777, 0600u);
  }

  void heldByOtherProcessUntilItDies() {
    QProcess holder;
    QVERIFY(startHolder(holder, lockPath("Plenova%20Mutex")));
    NamedMutex mutex("Plenova Mutex");
    QVERIFY(!mutex.tryLock());
    QCOMPARE(mutex.state(), NamedMutex::State::HeldElsewhere);
    holder.kill();  // a crash: no chance to unlock
    QVERIFY(holder.waitForFinished(10000));
    // The lock is free again once the killed process has finished, with no unlock call.
    QVERIFY(mutex.tryLock());
    QCOMPARE(mutex.state(), NamedMutex::State::Locked);
    // The new holder in turn keeps other processes out.
    QCOMPARE(flockFromOtherProcess(lockPath("Plenova%20Mutex")), 1);
  }

  void aPlantedLinkIsNotFollowed() {
    const QString target = scratch_.path() + "/target";
    {
      QFile f(target);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("keep");
    }
    QVERIFY(QFile::link(target, lockPath("Linked")));
    NamedMutex mutex("Linked");
    // A symbolic link at the lock path makes the mutex Unavailable rather than HeldElsewhere. The
    // target's contents are checked afterwards to show they are unchanged.
    QVERIFY(!mutex.tryLock());
    QCOMPARE(mutex.state(), NamedMutex::State::Unavailable);
    QCOMPARE(mutex.folderPath(), scratch_.path());
    QFile f(target);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("keep"));
  }

  // A folder that cannot be had is not another holder, and the mutex names it.
  void anUnusableFolderIsNamed_data() {
    QTest::addColumn<QString>("runtime");  // XDG_RUNTIME_DIR, relative to the scratch folder
    QTest::addColumn<QString>("planted");  // a plain file planted there
    QTest::addColumn<QString>("folder");   // the folder the mutex names
    // The per-user temporary folder carries the effective user id in its name.
    const QString uid = QString::number(::geteuid());
    QTest::newRow("no runtime folder, a file in place of ours in the temporary folder")
        << ""
        << "tmp/plenova-" + uid << "tmp/plenova-" + uid;
    QTest::newRow("a runtime folder that is a file, and the same in the temporary folder")
        << "run"
        << "tmp/plenova-" + uid << "tmp/plenova-" + uid;
  }
  void anUnusableFolderIsNamed() {
    QFETCH(QString, runtime);
    QFETCH(QString, planted);
    QFETCH(QString, folder);
    QTemporaryDir home;
    QVERIFY(QDir(home.path()).mkpath("tmp"));
    for (const QString& file : {planted, runtime}) {
      QFile f(home.filePath(file));
      // For an empty name the short-circuit skips opening, so a case with no runtime folder
      // creates nothing.
      QVERIFY(file.isEmpty() || f.open(QIODevice::WriteOnly));
    }
    // Both variables are saved so they can be put back before any assertion can return early.
    const QByteArray oldTmp = qgetenv("TMPDIR"), oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", home.filePath("tmp").toUtf8());
    if (runtime.isEmpty())
      qunsetenv("XDG_RUNTIME_DIR");
    else
      qputenv("XDG_RUNTIME_DIR", home.filePath(runtime).toUtf8());
    // With no override, the mutex picks its folder from TMPDIR and XDG_RUNTIME_DIR.
    UserFolders::overridePrivateTemporary(FileRef());

    NamedMutex mutex("Plenova Mutex");
    const bool locked = mutex.tryLock();

    // The environment and override are restored before the QVERIFYs, because a failing check
    // returns at once and would otherwise leave them changed for later tests.
    UserFolders::overridePrivateTemporary(FileRef::fromAbsolutePath(scratch_.path()));
    qputenv("TMPDIR", oldTmp);
    qputenv("XDG_RUNTIME_DIR", oldRuntime);
    QVERIFY(!locked);
    QCOMPARE(mutex.state(), NamedMutex::State::Unavailable);
    QCOMPARE(mutex.folderPath(), home.filePath(folder));
    // The plain file planted at the folder's place is neither removed nor replaced.
    QVERIFY(QFileInfo(home.filePath(planted)).isFile());  // left as it was
  }

  void namesStayApart() {
    NamedMutex slash("a/b");  // never a path below the folder
    QVERIFY(slash.tryLock());
    // The slash is encoded, so the lock file sits directly in the folder.
    QVERIFY(QFile::exists(lockPath("a%2Fb")));
    NamedMutex blank("a b"), underscore("a_b");
    QVERIFY(blank.tryLock());
    // "a b" encodes its blank as %20, so it stays apart from "a_b"; all three locks are held at
    // once.
    QVERIFY(underscore.tryLock());
  }
};

QTEST_GUILESS_MAIN(NamedMutexTest)
#include "NamedMutexTest.moc"
