// What reading a reference movie may cost. Any file can be one, so a file
// that names itself, fans out over levels or holds huge counts must be read
// with bounded work: each source loaded once, and a file past the bounds
// refused as an unreadable one is. The writer never writes such a file.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

#include "platform/media/Composition.h"
#include "platform/media/EditableMovie.h"
#include "platform/media/Movie.h"
#include "support/TestMedia.h"

using media::Composition;
using media::EditableMovie;
using media::LoadBounds;
using media::LoadCount;
using media::Movie;

namespace {

const QByteArray kHead = "PLENOVA-REFERENCE-MOVIE 1\n";

QByteArray segment(const QString& source, double seconds, double start = 0) {
  return "segment 1 " + QByteArray::number(start, 'g', 17) + ' ' +
         QByteArray::number(seconds, 'g', 17) + ' ' + QFile::encodeName(source) + '\n';
}

}  // namespace

class tst_ReferenceMovieCost : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;
  QString media_;  // 64x36, 5 fps, 2 s

  QString file(const QString& name) const { return dir_.filePath(name); }
  QString write(const QString& name, const QByteArray& text) const {
    QFile f(file(name));
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) return {};
    return f.fileName();
  }
  // levels x fan files: each file of a level names every file of the level
  // below, each for its whole length, and the lowest ones name the media.
  // Gives the last file of the top level.
  QString fanOut(const QString& prefix, int levels, int fan) const {
    QString top;
    double seconds = 2;
    for (int level = 0; level < levels; ++level) {
      for (int j = 0; j < fan; ++j) {
        QByteArray text = kHead + "track vide 64 36 5\n";
        for (int s = 0; s < fan; ++s)
          text += segment(
              level == 0 ? media_ : file(QString("%1%2_%3").arg(prefix).arg(level - 1).arg(s)),
              seconds);
        top = write(QString("%1%2_%3").arg(prefix).arg(level).arg(j), text + "end\n");
      }
      seconds *= fan;
    }
    return top;
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    media_ = file("v.mp4");
    QVERIFY(testmedia::generate(media_, {.width = 64, .height = 36, .fps = 5, .seconds = 2}));
  }

  // Counted by the load's own tally: a file named again, under any spelling
  // or through a circle, costs no second load.
  void eachSourceLoadedOnce_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("loads");
    QTest::addColumn<double>("seconds");

    // Three spellings of itself (plain, with "./" and through a link), after
    // a second of media. Read naively, each names the file again, to the
    // depth bound: 3^9 loads.
    QVERIFY(QDir(dir_.path()).mkpath("d"));
    const QString self = file("d/self.mov");
    QVERIFY(QFile::link(self, file("d/link.mov")));
    write("d/self.mov", kHead + "track vide 64 36 5\n" + segment(media_, 1) +
                            segment("self.mov", 1) + segment("./self.mov", 1) +
                            segment(file("d/../d/link.mov"), 1) + "end\n");
    QTest::newRow("itself under three spellings") << self << 2 << 4.0;

    // 6 levels of 3 files, each naming all 3 below it: the top, the 15
    // files below it and the media, where a naive read loads 3^6 files.
    QTest::newRow("fan-out over levels") << fanOut("fan", 6, 3) << 17 << 2.0 * 729;

    write("a.mov", kHead + "track vide 64 36 5\n" + segment(media_, 2) + segment(file("b.mov"), 2) +
                       "end\n");
    write("b.mov", kHead + "track vide 64 36 5\n" + segment(file("a.mov"), 4) + "end\n");
    QTest::newRow("a circle of two files") << file("a.mov") << 3 << 4.0;
  }
  void eachSourceLoadedOnce() {
    QFETCH(QString, path);
    QFETCH(int, loads);
    QFETCH(double, seconds);
    LoadCount spent;
    const auto c = Composition::load(path, &spent);
    QVERIFY(c);
    QCOMPARE(spent.loads, loads);
    QCOMPARE(c->durationSeconds, seconds);
    auto movie = Movie::open(path);
    QVERIFY(movie);
    QCOMPARE(testmedia::readFrameNumber(movie->pictureAt(0.5)), 2);
  }

  // Each fixture is past one bound; the levels that make it up are not.
  void pastTheBoundsIsRefused_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("part");  // a part of it that opens alone ("" when none)

    QByteArray empties = kHead;
    for (int i = 0; i <= LoadBounds::kTracks; ++i) empties += "track vide 0 0 0\n";
    QTest::newRow("tracks") << write("tracks", empties + "end\n") << QString();

    QByteArray half = kHead;
    for (int i = 0; i < LoadBounds::kTracks / 2; ++i) half += "track vide 0 0 0\n";
    const QString lower = write("tracks-lower", half + "end\n");
    QTest::newRow("tracks over two levels")
        << write("tracks-upper", half + "track vide 64 36 5\n" + segment(lower, 1) + "end\n")
        << lower;

    QByteArray many = kHead + "track vide 64 36 5\n";
    for (int i = 0; i <= LoadBounds::kSegments; ++i) many += segment(media_, 0.01);
    QTest::newRow("segments") << write("segments", many + "end\n") << QString();

    // 256 slices of the media, each taken 257 times above: 256 x 257 pieces.
    QByteArray slices = kHead + "track vide 64 36 5\n";
    for (int i = 0; i < 256; ++i) slices += segment(media_, 1.0 / 128, i / 128.0);
    const QString sliced = write("slices", slices + "end\n");
    QByteArray repeats = kHead + "track vide 64 36 5\n";
    for (int i = 0; i < 257; ++i) repeats += segment(sliced, 2);
    QTest::newRow("pieces multiplied over levels") << write("repeats", repeats + "end\n") << sliced;

    // 4 files a level over 8 levels: 4^8 pieces at the top.
    QTest::newRow("fan-out to the depth bound") << fanOut("deep", 8, 4) << QString();

    QByteArray files = kHead + "track vide 1 1 1\n";
    for (int i = 0; i < LoadBounds::kLoads; ++i)
      files += segment(write(QString("empty%1").arg(i), kHead + "track vide 1 1 1\nend\n"), 1);
    QTest::newRow("files") << write("files", files + "end\n") << file("empty0");

    // Two files, each under the size bound, over it together (only empty
    // lines may follow "end").
    const QByteArray padding(LoadBounds::kTextBytes / 2 + 1, '\n');
    const QString inner = write(
        "text-inner", kHead + "track vide 64 36 5\n" + segment(media_, 2) + "end\n" + padding);
    QTest::newRow("text over two levels")
        << write("text-outer",
                 kHead + "track vide 64 36 5\n" + segment(inner, 2) + "end\n" + padding)
        << inner;
  }
  void pastTheBoundsIsRefused() {
    QFETCH(QString, path);
    QFETCH(QString, part);
    QVERIFY(!path.isEmpty());
    QVERIFY(!Movie::open(path));
    QVERIFY(!EditableMovie::open(path));
    // Named by another file, it makes that file too costly as well, rather
    // than a source that merely shows nothing.
    const QString outer = write(
        "outer", kHead + "track vide 64 36 5\n" + segment(media_, 1) + segment(path, 1) + "end\n");
    QVERIFY(!Movie::open(outer));
    if (!part.isEmpty()) QVERIFY(Movie::open(part));
  }

  // A movie that loading would refuse is not written: save fails and the
  // file keeps what it held, which opens.
  void writerRefusesWhatWouldNotOpen_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("tracks");  // taken from the source, each its track 1 or k

    // Within the bounds alone, past the track bound with the movie made of it.
    QByteArray wide = kHead;
    for (int i = 0; i < LoadBounds::kTracks / 2 + 50; ++i)
      wide += "track vide 64 36 5\n" + segment(media_, 2);
    const QString wideSource = write("wide", wide + "end\n");
    QTest::newRow("tracks, counting the source's") << wideSource << LoadBounds::kTracks / 2 + 50;

    // A source whose path takes 11.5 kB once encoded: 1,500 segments naming
    // it pass the 16 MiB a file may hold.
    QString folder = dir_.path();
    for (int i = 0; i < 16; ++i) folder += '/' + QString(120, QChar(0xe9));
    QVERIFY(QDir().mkpath(folder));
    const QString longSource = folder + "/v.mp4";
    QVERIFY(QFile::copy(media_, longSource));
    QTest::newRow("file size") << longSource << 1500;
  }
  void writerRefusesWhatWouldNotOpen() {
    QFETCH(QString, source);
    QFETCH(int, tracks);
    const QString out = file("tmp_refused");
    auto src = EditableMovie::open(source);
    QVERIFY(src);
    auto mv = EditableMovie::create(out);
    QVERIFY(mv);
    for (int k = 1; k <= tracks; ++k) {
      const int t = mv->addVideoTrack(64, 36, 5);
      QVERIFY(mv->appendSegment(t, *src, std::min(k, src->trackCount()), 0, 2, false, false));
    }
    QVERIFY(!mv->save());
    mv.reset();  // releasing tries once more
    auto movie = Movie::open(out);
    QVERIFY(movie);
    QCOMPARE(movie->trackCount(), 0);
  }
};

QTEST_MAIN(tst_ReferenceMovieCost)
#include "tst_ReferenceMovieCost.moc"
