// Files and folders: locations, listing by position, deleting without
// following links, copying.
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/FileRef.h"

using platform::FileRef;

class FileRefTest : public QObject {
  Q_OBJECT

 private:
  // Created once for the whole test object and shared by every slot; init empties it before each
  // test, so no test sees another's files.
  QTemporaryDir scratch_;
  // Builds a new FileRef on the scratch path at each call; none is cached between calls.
  FileRef root() const { return FileRef::fromAbsolutePath(scratch_.path()); }
  // Creates or truncates the file and writes the bytes. A failing QVERIFY here returns only from
  // this helper: the test is marked failed, but the caller keeps running.
  static void writeFile(const FileRef& file, const QByteArray& bytes) {
    QFile f(file.absolutePath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }

 private slots:
  void init() {
    // Counts down from the last item. Removing item i leaves the names before it in place, so
    // items 1 to i-1 keep their numbers while root() is read again on each pass.
    for (int i = root().itemCount(); i >= 1; --i) {
      const QString path = root().item(i).absolutePath();
      // A link, even one to a folder, is removed with QFile::remove. That takes away the link
      // itself and leaves the contents of its target alone.
      if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
        QDir(path).removeRecursively();
      else
        QFile::remove(path);
    }
    // Every slot can rely on starting in an empty folder.
    QCOMPARE(root().itemCount(), 0);
  }

  void fromAbsolutePath_data() {
    QTest::addColumn<QString>("path");
    // A row with an empty expected path means the result must be none, and a none ref must report
    // an empty absolute path.
    QTest::addColumn<QString>("expected");  // empty: none
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("relative") << "a/b"
                              << "";
    QTest::newRow("dot relative") << "./a"
                                  << "";
    QTest::newRow("absolute") << "/a/b"
                              << "/a/b";
    // The trailing slash is dropped, but the root row below keeps "/" as it is.
    QTest::newRow("trailing slash") << "/a/b/"
                                    << "/a/b";
    QTest::newRow("root") << "/"
                          << "/";
  }
  void fromAbsolutePath() {
    QFETCH(QString, path);
    QFETCH(QString, expected);
    const FileRef ref = FileRef::fromAbsolutePath(path);
    // Checks both ways: isNone holds exactly when no path is expected.
    QCOMPARE(ref.isNone(), expected.isEmpty());
    QCOMPARE(ref.absolutePath(), expected);
  }

  void childParentAndName() {
    const FileRef a = FileRef::fromAbsolutePath("/a");
    QCOMPARE(a.child("Plenova Client Temp").absolutePath(), QString("/a/Plenova Client Temp"));
    QCOMPARE(a.child("x").parent(), a);
    // The parent of a top-level item is the root itself, not none.
    QCOMPARE(a.parent().absolutePath(), QString("/"));
    // A child of the root gets a single separator, "/b" and not "//b".
    QCOMPARE(FileRef::fromAbsolutePath("/").child("b").absolutePath(), QString("/b"));
    QCOMPARE(a.child("KXBF.DLL").name(), QString("KXBF.DLL"));
    // A none ref stays none through child().
    QVERIFY(FileRef().child("x").isNone());
    QVERIFY(a.child("..").isNone());  // a child never leaves its folder
    // A name holding a slash is refused as well as "..", so child() can only name a direct entry
    // of the folder.
    QVERIFY(a.child("b/c").isNone());
  }

  void itemsAreSortedByNameFromOne() {
    writeFile(root().child("b"), "");
    // A hidden name is listed like any other; the test expects ".hidden" to sort ahead of "a".
    writeFile(root().child(".hidden"), "");
    QVERIFY(root().child("a").createFolder());
    QVERIFY(QFile::link("/nonexistent", root().child("c").absolutePath()));
    QCOMPARE(root().itemCount(), 4);
    QCOMPARE(root().item(1).name(), QString(".hidden"));
    QCOMPARE(root().item(2).name(), QString("a"));
    QCOMPARE(root().item(3).name(), QString("b"));
    QCOMPARE(root().item(4).name(), QString("c"));  // a dangling link is an item
    // Items are numbered from 1, so 0 and count + 1 both give none.
    QVERIFY(root().item(0).isNone());
    QVERIFY(root().item(5).isNone());
    QCOMPARE(root().child("b").itemCount(), 0);  // a file has no items
  }

  void testsLookAtTheLinkItself() {
    const FileRef folder = root().child("folder");
    QVERIFY(folder.createFolder());
    const FileRef link = root().child("link");
    QVERIFY(QFile::link(folder.absolutePath(), link.absolutePath()));
    QVERIFY(link.exists());
    QVERIFY(link.isSymbolicLink());
    // The link's target is a folder, yet isFolder answers about the link and says no.
    QVERIFY(!link.isFolder());
    QVERIFY(folder.isFolder());
    QVERIFY(!folder.isSymbolicLink());
    const FileRef dangling = root().child("dangling");
    QVERIFY(QFile::link("/nonexistent", dangling.absolutePath()));
    // exists is true for a link even when its target is missing, so it looks at the entry and not
    // through it.
    QVERIFY(dangling.exists());
    QVERIFY(!root().child("missing").exists());
  }

  void deletingALinkLeavesItsTarget() {
    const FileRef folder = root().child("target folder");
    QVERIFY(folder.createFolder());
    writeFile(folder.child("keep"), "data");
    const FileRef file = root().child("target file");
    writeFile(file, "data");
    const FileRef folderLink = root().child("folder link");
    const FileRef fileLink = root().child("file link");
    QVERIFY(QFile::link(folder.absolutePath(), folderLink.absolutePath()));
    QVERIFY(QFile::link(file.absolutePath(), fileLink.absolutePath()));

    // Both links are deleted while their targets stay in place; the kept child shows the folder's
    // contents were not walked through the link.
    QVERIFY(folderLink.deleteItem());
    QVERIFY(fileLink.deleteItem());
    QVERIFY(!folderLink.exists());
    QVERIFY(!fileLink.exists());
    QVERIFY(folder.child("keep").exists());
    QVERIFY(file.exists());
  }

  void deleteItem() {
    const FileRef folder = root().child("folder");
    QVERIFY(folder.createFolder());
    writeFile(folder.child("f"), "x");
    // A folder that still has entries is not deleted, and false is returned.
    QVERIFY(!folder.deleteItem());  // not empty: refused, nothing lost
    QVERIFY(folder.child("f").exists());
    QVERIFY(folder.child("f").deleteItem());
    QVERIFY(folder.deleteItem());
    QVERIFY(!folder.exists());
    QVERIFY(!folder.deleteItem());  // gone already
    // A none ref cannot be deleted and gives false.
    QVERIFY(!FileRef().deleteItem());
  }

  void createFolder() {
    const FileRef folder = root().child("made");
    QVERIFY(folder.createFolder(0700));
    QVERIFY(folder.isFolder());
    struct stat st;
    // lstat reads the entry's own mode, and the 0777 mask drops the file-type bits so that only
    // permissions are compared.
    QCOMPARE(::lstat(QFile::encodeName(folder.absolutePath()), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0700u);
    QVERIFY(!folder.createFolder());  // exists already
    // The parent "no" does not exist, and createFolder does not make it, so this returns false.
    QVERIFY(!root().child("no").child("such").createFolder());
  }

  void copyTo() {
    const FileRef source = root().child("source");
    // The length 11 (5 + 1 + 5) keeps the zero byte and "bytes". Without it the array would stop
    // at "movie" and the copy would not be shown to handle binary data.
    writeFile(source, QByteArray("movie\0bytes", 11));
    const FileRef dest = root().child("dest");
    QVERIFY(source.copyTo(dest));
    QFile copied(dest.absolutePath());
    QVERIFY(copied.open(QIODevice::ReadOnly));
    QCOMPARE(copied.readAll(), QByteArray("movie\0bytes", 11));

    writeFile(root().child("other"), "keep");
    // A destination that already exists makes copyTo fail, and its old contents "keep" are checked
    // afterwards.
    QVERIFY(!source.copyTo(root().child("other")));  // never overwrites
    QFile other(root().child("other").absolutePath());
    QVERIFY(other.open(QIODevice::ReadOnly));
    QCOMPARE(other.readAll(), QByteArray("keep"));

    // A missing source fails and leaves no destination file behind.
    QVERIFY(!root().child("missing").copyTo(root().child("x")));
    QVERIFY(!root().child("x").exists());
  }

  void ownership() {
    const FileRef file = root().child("mine");
    writeFile(file, "");
    QVERIFY(file.isOwnedByCurrentUser());
    // Past this check the test runs as root, whose id is 0, so 65534 is an owner other than the
    // current user.
    if (::geteuid() != 0) QSKIP("changing an owner needs root");
    // lchown changes the entry itself without following a link.
    QCOMPARE(::lchown(QFile::encodeName(file.absolutePath()), 65534, 65534), 0);
    QVERIFY(!file.isOwnedByCurrentUser());
  }
};

QTEST_GUILESS_MAIN(FileRefTest)
#include "FileRefTest.moc"
