// Opening files as movies: what probing reports, what broken files give, and
// the picture at a position read back from the frame-number code.
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/media/Movie.h"
#include "support/TestMedia.h"

using media::Movie;

namespace {

// An EBML variable-length number at data[i]: its value and length.
std::pair<quint64, int> ebmlNumber(const QByteArray& data, qsizetype i) {
  const auto first = static_cast<uchar>(data[i]);
  int length = 1;
  while (length < 8 && !(first & (0x80 >> (length - 1)))) ++length;
  quint64 value = first & (0xFF >> length);
  for (int k = 1; k < length; ++k) value = value << 8 | static_cast<uchar>(data[i + k]);
  return {value, length};
}

// The Matroska file with `extra` empty entries added to its track list (the
// segment's size made unknown, so nothing else needs moving). FFmpeg skips
// such entries, but takes each in first.
QByteArray withEmptyTrackEntries(const QByteArray& mkv, int extra) {
  const qsizetype segment = mkv.indexOf(QByteArray::fromHex("18538067"));
  // The track list's ID, but not where the seek head names it (as a 4-byte SeekID).
  qsizetype tracks = -1;
  do {
    tracks = mkv.indexOf(QByteArray::fromHex("1654AE6B"), tracks + 1);
  } while (tracks >= 3 && mkv.mid(tracks - 3, 3) == QByteArray::fromHex("53AB84"));
  if (segment < 0 || tracks < segment) return {};
  const auto [segmentSize, segmentLength] = ebmlNumber(mkv, segment + 4);
  const auto [size, length] = ebmlNumber(mkv, tracks + 4);
  const qsizetype content = tracks + 4 + length;
  QByteArray list = mkv.mid(content, qsizetype(size));
  for (int i = 0; i < extra; ++i) list += QByteArray::fromHex("AE80");
  QByteArray sizeField(1, '\x01');
  for (int k = 6; k >= 0; --k) sizeField += char((quint64(list.size()) >> (8 * k)) & 0xFF);
  return mkv.left(segment + 4) + QByteArray::fromHex("01FFFFFFFFFFFFFF") +
         mkv.mid(segment + 4 + segmentLength, tracks - (segment + 4 + segmentLength)) +
         QByteArray::fromHex("1654AE6B") + sizeField + list + mkv.mid(content + qsizetype(size));
}

// Writes a picture size into an AVI file's main and stream headers, as a
// file that states a smaller size than its frames hold does.
bool stateSizeInAvi(const QString& path, quint32 width, quint32 height) {
  QFile f(path);
  if (!f.open(QIODevice::ReadWrite)) return false;
  QByteArray data = f.readAll();
  auto put = [&](qsizetype at, quint32 value) {
    for (int k = 0; k < 4; ++k) data[at + k] = static_cast<char>(value >> (8 * k));
  };
  const qsizetype main = data.indexOf("avih");    // then its size, 8 fields, width, height
  const qsizetype stream = data.indexOf("strf");  // then its size, biSize, width, height
  if (main < 0 || stream < 0) return false;
  put(main + 8 + 32, width);
  put(main + 8 + 36, height);
  put(stream + 12, width);
  put(stream + 16, height);
  return f.seek(0) && f.write(data) == data.size();
}

}  // namespace

class tst_Movie : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;
  QString file(const QString& name) const { return dir_.filePath(name); }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    // 10 fps, 10 s, key frames 5 s apart: most positions are far from a key frame.
    QVERIFY(testmedia::generate(file("v10.mp4"), {.width = 320,
                                                  .height = 180,
                                                  .fps = 10,
                                                  .seconds = 10,
                                                  .keyframeIntervalSeconds = 5,
                                                  .sound = true}));
    QVERIFY(testmedia::generate(file("v25.mov"),
                                {.width = 240, .height = 160, .fps = 25, .seconds = 2}));
    QFile whole(file("v10.mp4"));
    QVERIFY(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    auto write = [&](const QString& name, const QByteArray& data) {
      QFile f(file(name));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(data);
    };
    write("empty.mp4", {});
    write("truncated.mp4", bytes.left(bytes.size() / 2));
    write("text.mp4", "This is not a movie.\nIt is a text file.\n");
    write("noise.mov", QByteArray(4096, '\x5a'));
    write("reference-truncated", "PLENOVA-REFERENCE-MOVIE 1\ntrack vide 320 180 1\n");
    write("reference-future", "PLENOVA-REFERENCE-MOVIE 99\nend\n");
    // A reference movie that refers to itself ends, with no picture.
    write("reference-loop", "PLENOVA-REFERENCE-MOVIE 1\ntrack vide 320 180 1\nsegment 1 0 5 " +
                                QFile::encodeName(file("reference-loop")) + "\nend\n");
    // A sound-only movie, cut from the generated one without re-encoding.
    const int rc = QProcess::execute("ffmpeg", {"-loglevel", "error", "-y", "-i", file("v10.mp4"),
                                                "-vn", "-c", "copy", file("sound.m4a")});
    QCOMPARE(rc, 0);
    QCOMPARE(QProcess::execute("ffmpeg", {"-loglevel", "error", "-y", "-i", file("v10.mp4"), "-an",
                                          "-c:v", "ffv1", file("v10-ffv1.mkv")}),
             0);
    // The same pictures with non-square pixels (4:3 pixels on a 240 x 160 picture).
    QCOMPARE(QProcess::execute("ffmpeg", {"-loglevel", "error", "-y", "-i", file("v25.mov"), "-c",
                                          "copy", "-aspect", "2:1", file("sar.mp4")}),
             0);
    // The same in Matroska; then with more tracks listed than FFmpeg makes
    // streams of, all but its own empty: a million cost FFmpeg 2 GB to read.
    QCOMPARE(QProcess::execute("ffmpeg", {"-loglevel", "error", "-y", "-i", file("v25.mov"), "-c",
                                          "copy", file("v25.mkv")}),
             0);
    QFile mkv(file("v25.mkv"));
    QVERIFY(mkv.open(QIODevice::ReadOnly));
    const QByteArray listed = withEmptyTrackEntries(mkv.readAll(), 1000);
    QVERIFY(!listed.isEmpty());
    write("listed.mkv", listed);
  }

  void probe_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<double>("frameRate");  // of track 1
    QTest::newRow("video and sound")
        << "v10.mp4" << 320 << 180 << 10.0 << QStringList{"vide", "soun"} << 10.0;
    QTest::newRow("mov name, 25 fps")
        << "v25.mov" << 240 << 160 << 2.0 << QStringList{"vide"} << 25.0;
    QTest::newRow("sample aspect applied")
        << "sar.mp4" << 320 << 160 << 2.0 << QStringList{"vide"} << 25.0;
    QTest::newRow("sound only") << "sound.m4a" << 0 << 0 << 10.0 << QStringList{"soun"} << 0.0;
    QTest::newRow("matroska") << "v25.mkv" << 240 << 160 << 2.0 << QStringList{"vide"} << 25.0;
  }
  void probe() {
    QFETCH(QString, name);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, seconds);
    QFETCH(QStringList, types);
    QFETCH(double, frameRate);
    auto movie = Movie::open(file(name));
    QVERIFY(movie);
    QCOMPARE(movie->baseWidth(), width);
    QCOMPARE(movie->baseHeight(), height);
    QVERIFY2(std::abs(movie->durationSeconds() - seconds) < 0.05,
             qPrintable(QString::number(movie->durationSeconds())));
    QStringList got;
    for (int k = 1; k <= movie->trackCount(); ++k) got << movie->trackMediaType(k);
    QCOMPARE(got, types);
    QCOMPARE(movie->trackFrameRate(1), frameRate);
    QCOMPARE(movie->trackMediaType(0), QString());
    QCOMPARE(movie->trackMediaType(movie->trackCount() + 1), QString());
  }

  void broken_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("opens");  // as a movie (without a picture)
    QTest::newRow("missing") << "nothing-here.mp4" << false;
    QTest::newRow("folder") << "." << false;
    QTest::newRow("empty") << "empty.mp4" << false;
    QTest::newRow("truncated") << "truncated.mp4" << false;
    QTest::newRow("text file") << "text.mp4" << false;
    QTest::newRow("noise") << "noise.mov" << false;
    QTest::newRow("reference without end") << "reference-truncated" << false;
    QTest::newRow("reference of unknown version") << "reference-future" << false;
    QTest::newRow("reference to itself") << "reference-loop" << true;
    QTest::newRow("sound only") << "sound.m4a" << true;
    QTest::newRow("matroska listing 1001 tracks") << "listed.mkv" << false;
  }
  void broken() {
    QFETCH(QString, name);
    QFETCH(bool, opens);
    auto movie = Movie::open(file(name));
    QCOMPARE(bool(movie), opens);
    if (movie) {
      QVERIFY(movie->pictureAt(movie->durationSeconds() / 2).isNull());
      QVERIFY(movie->pictureAt(0).isNull());
    }
  }

  void pictureAt_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("frame");  // -1: no picture
    QTest::newRow("start") << 0.0 << 0;
    QTest::newRow("inside the first frame") << 0.099 << 0;
    QTest::newRow("exactly on a frame") << 3.0 << 30;
    QTest::newRow("just before a key frame") << 4.95 << 49;
    QTest::newRow("on a key frame") << 5.0 << 50;
    QTest::newRow("far from a key frame") << 9.42 << 94;
    QTest::newRow("last frame") << 9.99 << 99;
    QTest::newRow("at the end") << 10.0 << -1;
    QTest::newRow("after the end") << 12.0 << -1;
    QTest::newRow("before the start") << -1.0 << -1;
  }
  void pictureAt() {
    QFETCH(double, seconds);
    QFETCH(int, frame);
    // H.264, and an intra-frame codec whose frames are decoded up to the one
    // shown and no further.
    for (const char* name : {"v10.mp4", "v10-ffv1.mkv"}) {
      auto movie = Movie::open(file(name));
      QVERIFY(movie);
      const QImage image = movie->pictureAt(seconds);
      if (frame < 0) {
        QVERIFY2(image.isNull(), name);
        continue;
      }
      QCOMPARE(image.size(), QSize(320, 180));
      QVERIFY2(
          testmedia::readFrameNumber(image) == frame,
          qPrintable(QString("%1: frame %2").arg(name).arg(testmedia::readFrameNumber(image))));
    }
  }

  void pictureAtAppliesSampleAspect() {
    auto movie = Movie::open(file("sar.mp4"));
    QVERIFY(movie);
    const QImage image = movie->pictureAt(1.0);
    QCOMPARE(image.size(), QSize(320, 160));
    QCOMPARE(testmedia::readFrameNumber(image), 25);
  }

  // Movies whose frames hold more than 64 megapixels (8192 x 8192) are not
  // read; one at the bound is, and its picture is made at the pixels of a 4K
  // display, its shape kept.
  void largeFrames_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<bool>("read");
    QTest::newRow("8192 x 8192") << 8192 << 8192 << "ffv1" << true;
    QTest::newRow("8192 x 8193") << 8192 << 8193 << "ffv1" << false;
    QTest::newRow("16384 x 4097") << 16384 << 4097 << "ffv1" << false;
    // Stated in the file's header as 640 x 480: refused at its first frame.
    QTest::newRow("8200 x 8200 stated smaller") << 8200 << 8200 << "mjpeg" << false;
  }
  void largeFrames() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, codec);
    QFETCH(bool, read);
    const QString path =
        file(QString("%1x%2.%3").arg(width).arg(height).arg(codec == "mjpeg" ? "avi" : "mkv"));
    // One grey frame (the colour source makes even sizes only: padded to odd ones).
    const QString source = QString("color=c=gray:s=%1x%2:r=1:d=1,format=%3,pad=%4:%5")
                               .arg(width & ~1)
                               .arg(height & ~1)
                               .arg(codec == "mjpeg" ? "yuvj420p" : "gray")
                               .arg(width)
                               .arg(height);
    QCOMPARE(QProcess::execute("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", source,
                                          "-frames:v", "1", "-c:v", codec, path}),
             0);
    if (codec == "mjpeg") QVERIFY(stateSizeInAvi(path, 640, 480));
    auto movie = Movie::open(path);
    if (!read) {
      // Where the file states the size, when it is probed; else at its frame.
      if (codec == "ffv1")
        QVERIFY(!movie);
      else
        QVERIFY(!movie || movie->pictureAt(0).isNull());
      return;
    }
    QVERIFY(movie);
    QCOMPARE(movie->baseWidth(), 8192);
    QCOMPARE(movie->baseHeight(), 8192);
    const QImage picture = movie->pictureAt(movie->durationSeconds() / 2);
    QCOMPARE(picture.size(), QSize(2880, 2880));
    QVERIFY(qAbs(qGray(picture.pixel(1440, 1440)) - 128) < 8);
  }

  void frameCodeSurvivesScalingAndIsNotReadWhereAbsent() {
    auto movie = Movie::open(file("v10.mp4"));
    const QImage image = movie->pictureAt(7.7);
    QCOMPARE(testmedia::readFrameNumber(image.scaled(97, 41)), 77);
    QImage screen(800, 600, QImage::Format_RGB32);
    screen.fill(Qt::black);
    QCOMPARE(testmedia::readFrameNumber(screen), -1);
    {
      QPainter p(&screen);
      p.drawImage(QRect(100, 150, 640, 360), image);
    }
    QCOMPARE(testmedia::readFrameNumber(screen, QRect(100, 150, 640, 360)), 77);
  }
};

QTEST_MAIN(tst_Movie)
#include "tst_Movie.moc"
