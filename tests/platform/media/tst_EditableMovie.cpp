// Composing reference movies: lengths, what shows where the source ends,
// the file format, and sources named by awkward paths.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/media/EditableMovie.h"
#include "platform/media/Movie.h"
#include "platform/media/ReferenceMovieFormat.h"
#include "support/TestMedia.h"

using media::EditableMovie;
using media::Movie;

class tst_EditableMovie : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;
  // Every file lives in dir_, which lasts as long as the test object, so the media generated in
  // initTestCase is shared by all the tests.
  QString file(const QString& name) const { return dir_.filePath(name); }

  // What the presentation does: a filler track of the source's size at 1 fps,
  // then the source's video tracks (and sound tracks when wanted), all cut at D.
  bool compose(const QString& source, const QString& out, double d, bool sound) {
    // open and create return a pointer that is null on failure, as the check below relies on.
    auto src = EditableMovie::open(source);
    auto filler = EditableMovie::open(file("filler"));
    auto mv = EditableMovie::create(out);
    if (!src || !filler || !mv) return false;
    // Track 1 is filler at 1 fps and the source's size; the 160 x 90 filler is drawn at the
    // track's 320 x 180 size.
    int t = mv->addVideoTrack(src->baseWidth(), src->baseHeight(), 1.0);
    // Arguments: target track, source movie, source track (from 1), start and length in seconds.
    // The filler lasts 60 s, so a cut of up to 60 s is covered.
    if (!mv->appendSegment(t, *filler, 1, 0.0, d, false, false)) return false;
    for (int k = 1; k <= src->trackCount(); ++k) {
      // Media types are four-character codes; tracks of any other type are left out.
      if (src->trackMediaType(k) == "vide") {
        // Each video track keeps the source's frame rate, so composed track 2 runs at 10 fps.
        t = mv->addVideoTrack(src->baseWidth(), src->baseHeight(), src->trackFrameRate(k));
        if (!mv->appendSegment(t, *src, k, 0.0, d, false, false)) return false;
      } else if (src->trackMediaType(k) == "soun" && sound) {
        t = mv->addSoundTrack();
        if (!mv->appendSegment(t, *src, k, 0.0, d, false, false)) return false;
      }
    }
    return true;  // released here: the file is complete
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    // A 10 s source at 10 fps, so frame n is shown from n/10 s on; key frames every 2 s, with
    // sound.
    QVERIFY(testmedia::generate(file("source.mp4"), {.width = 320,
                                                     .height = 180,
                                                     .fps = 10,
                                                     .seconds = 10,
                                                     .keyframeIntervalSeconds = 2,
                                                     .sound = true}));
    // The filler has no extension, like the program's own; 1 fps, so its frame
    // number is the second it shows, far from any frame number of the source.
    QVERIFY(
        testmedia::generate(file("filler"), {.width = 160, .height = 90, .fps = 1, .seconds = 60}));
  }

  void composedLength_data() {
    QTest::addColumn<double>("d");
    QTest::addColumn<bool>("sound");
    QTest::addColumn<QStringList>("types");
    QTest::newRow("cut shorter than the source") << 4.0 << false << QStringList{"vide", "vide"};
    // A 25 s cut of the 10 s source still gives a 25 s movie, with the sound track listed after
    // the two video tracks.
    QTest::newRow("longer than the source") << 25.0 << true << QStringList{"vide", "vide", "soun"};
  }
  void composedLength() {
    QFETCH(double, d);
    QFETCH(bool, sound);
    QFETCH(QStringList, types);
    // Both rows write the same name, so create has to replace a file that is already there.
    const QString out = file("tmp_0");
    QVERIFY(compose(file("source.mp4"), out, d, sound));
    auto movie = Movie::open(out);
    QVERIFY(movie);
    // Compared exactly: the length is the cut given, not one rounded to whole frames.
    QCOMPARE(movie->durationSeconds(), d);
    QCOMPARE(movie->baseWidth(), 320);
    QCOMPARE(movie->baseHeight(), 180);
    QStringList got;
    for (int k = 1; k <= movie->trackCount(); ++k) got << movie->trackMediaType(k);
    QCOMPARE(got, types);
    QCOMPARE(movie->trackFrameRate(1), 1.0);
    QCOMPARE(movie->trackFrameRate(2), 10.0);
    // Reopened as an editable movie (a source for another composition) it says the same.
    auto editable = EditableMovie::open(out);
    QVERIFY(editable);
    QCOMPARE(editable->durationSeconds(), d);
    QCOMPARE(editable->trackCount(), types.size());
  }

  void picturesOfComposedMovie_data() {
    QTest::addColumn<double>("d");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("frame");
    QTest::addColumn<int>("width");  // the filler is drawn at the track's size too
    // At 10 fps, 2.05 s shows frame 20 and 3.95 s shows frame 39; past the source's 10 s only the
    // 1 fps filler is left, so 10.5 s shows its frame 10 and 24.9 s its frame 24.
    QTest::newRow("4 s: source") << 4.0 << 2.05 << 20 << 320;
    QTest::newRow("4 s: last source frame") << 4.0 << 3.95 << 39 << 320;
    QTest::newRow("25 s: source") << 25.0 << 7.77 << 77 << 320;
    QTest::newRow("25 s: last source frame") << 25.0 << 9.95 << 99 << 320;
    QTest::newRow("25 s: filler after the source") << 25.0 << 10.5 << 10 << 320;
    QTest::newRow("25 s: filler near the end") << 25.0 << 24.9 << 24 << 320;
  }
  void picturesOfComposedMovie() {
    QFETCH(double, d);
    QFETCH(double, seconds);
    QFETCH(int, frame);
    QFETCH(int, width);
    const QString out = file("tmp_pictures");
    QVERIFY(compose(file("source.mp4"), out, d, false));
    auto movie = Movie::open(out);
    QVERIFY(movie);
    const QImage image = movie->pictureAt(seconds);
    QCOMPARE(image.width(), width);
    QCOMPARE(testmedia::readFrameNumber(image), frame);
  }

  void sourcesWithAwkwardPaths() {
    // The name holds a space, a tab, a newline, a percent sign followed by hex digits, and a
    // non-ASCII letter; all of them must reach the source unchanged.
    const QString odd = file("a b\tc\nd %41 é.mp4");
    QVERIFY(QFile::copy(file("source.mp4"), odd));
    const QString out = file("tmp_odd");
    QVERIFY(compose(odd, out, 4.0, false));
    auto movie = Movie::open(out);
    QVERIFY(movie);
    // At 10 fps, 1.5 s shows frame 15, which proves the oddly named source was read.
    QCOMPARE(testmedia::readFrameNumber(movie->pictureAt(1.5)), 15);
  }

  void referenceMovieAsSource() {
    const QString inner = file("tmp_inner");
    // The inner movie is itself a reference movie: 10 s of source, then filler up to 25 s.
    QVERIFY(compose(file("source.mp4"), inner, 25.0, false));
    // Frames 5 s to 15 s of the composed movie: 5 s of source, then filler.
    {
      auto src = EditableMovie::open(inner);
      auto mv = EditableMovie::create(file("tmp_outer"));
      QVERIFY(src && mv);
      const int t1 = mv->addVideoTrack(320, 180, 1.0);
      QVERIFY(mv->appendSegment(t1, *src, 1, 5.0, 10.0, false, false));
      const int t2 = mv->addVideoTrack(320, 180, 10.0);
      QVERIFY(mv->appendSegment(t2, *src, 2, 5.0, 10.0, false, false));
    }
    auto movie = Movie::open(file("tmp_outer"));
    QVERIFY(movie);
    QCOMPARE(movie->durationSeconds(), 10.0);
    // Outer second 1 is inner second 6, where the source's frame 60 shows. Inner track 2 ends at
    // outer second 5, after which the filler shows through.
    QCOMPARE(testmedia::readFrameNumber(movie->pictureAt(1.0)), 60);
    QCOMPARE(testmedia::readFrameNumber(movie->pictureAt(7.5)), 12);  // filler second 12.5
  }

  void refusedEdits() {
    auto src = EditableMovie::open(file("source.mp4"));
    QVERIFY(src);
    auto mv = EditableMovie::create(file("tmp_refused"));
    QVERIFY(mv);
    const int video = mv->addVideoTrack(320, 180, 10.0);
    const int sound = mv->addSoundTrack();
    // Tracks are numbered from 1 in the order they are added, whatever their kind.
    QCOMPARE(video, 1);
    QCOMPARE(sound, 2);
    // The refusals below, in order: a sound source track into a video track, a video source track
    // into a sound track, a track that does not exist, a source track that does not exist, a
    // negative start and a NaN length.
    QVERIFY(!mv->appendSegment(video, *src, 2, 0, 1, false, false));  // a sound track into video
    QVERIFY(!mv->appendSegment(sound, *src, 1, 0, 1, false, false));
    QVERIFY(!mv->appendSegment(3, *src, 1, 0, 1, false, false));
    QVERIFY(!mv->appendSegment(video, *src, 9, 0, 1, false, false));
    QVERIFY(!mv->appendSegment(video, *src, 1, -1, 1, false, false));
    QVERIFY(!mv->appendSegment(video, *src, 1, 0, qQNaN(), false, false));
    // Only this call and the next succeed, so the movie's length is their sum.
    QVERIFY(mv->appendSegment(video, *src, 1, 0, 1, false, false));
    // Times past the largest double: a track's sum of durations, a segment's end.
    QVERIFY(mv->appendSegment(video, *src, 1, 0, 1.7e308, false, false));
    // A second length of 1.7e308 would carry the track's total past the largest double, about
    // 1.8e308, so it is refused.
    QVERIFY(!mv->appendSegment(video, *src, 1, 0, 1.7e308, false, false));
    // The start plus the length, 3.4e308, overflows, so this is refused even though the sound
    // track is still empty.
    QVERIFY(!mv->appendSegment(sound, *src, 2, 1.7e308, 1.7e308, false, false));
    // In doubles, 1.7e308 + 1 rounds to 1.7e308, so this is the exact sum the track holds.
    QCOMPARE(mv->durationSeconds(), 1.7e308 + 1);
    // Adding a track to an opened movie gives track number 0, meaning refused.
    QCOMPARE(src->addVideoTrack(1, 1, 1), 0);  // an opened movie is never changed
    QVERIFY(!EditableMovie::create(file("no-such-folder/tmp_0")));
    QVERIFY(!EditableMovie::open(file("no-such-file")));
    // Releasing the movie writes its file; reading it back shows that the huge length survives the
    // text format.
    mv.reset();
    auto written = Movie::open(file("tmp_refused"));
    QVERIFY(written);
    QCOMPARE(written->durationSeconds(), 1.7e308 + 1);
  }

  void formatRoundTripAndRefusals() {
    // Segment fields are source path, source track, start and length. The path holds a space, a
    // newline and a percent sign, so it has to be escaped in the text.
    std::vector<media::ReferenceTrack> tracks{
        {"vide", 1920, 1080, 29.97, {{"/x/a b\n%.mp4", 2, 0.1, 1.0 / 3}}},
        {"soun", 0, 0, 0, {}},
    };
    const QByteArray text = media::ReferenceMovieFormat::serialise(tracks);
    QVERIFY(text.startsWith("PLENOVA-REFERENCE-MOVIE 1\n"));
    const auto back = media::ReferenceMovieFormat::parse(text);
    QVERIFY(back);
    QCOMPARE(back->size(), size_t(2));
    QCOMPARE((*back)[0].segments[0].sourcePath, QString("/x/a b\n%.mp4"));
    // 1/3 comes back exactly, so numbers are written with enough digits to round-trip.
    QCOMPARE((*back)[0].segments[0].durationSeconds, 1.0 / 3);
    QCOMPARE((*back)[0].frameRate, 29.97);
    QCOMPARE((*back)[1].kind, QString("soun"));
    // Refused, in order: an unknown version, a segment before any track, a negative length, an
    // incomplete percent escape, a NaN frame rate, two lengths whose sum overflows, a start plus
    // length that overflows, an unescaped space in a path, and more lines after "end". QVERIFY2
    // prints the failing text.
    for (const QByteArray& bad :
         {QByteArray("PLENOVA-REFERENCE-MOVIE 2\nend\n"),
          QByteArray("PLENOVA-REFERENCE-MOVIE 1\nsegment 1 0 1 /a\nend\n"),
          QByteArray("PLENOVA-REFERENCE-MOVIE 1\ntrack vide 1 1 1\nsegment 1 0 -1 /a\nend\n"),
          QByteArray("PLENOVA-REFERENCE-MOVIE 1\ntrack vide 1 1 1\nsegment 1 0 1 /a%4\nend\n"),
          QByteArray("PLENOVA-REFERENCE-MOVIE 1\ntrack vide 1 1 nan\nend\n"),
          // durations whose sum, or a segment whose end, is past the largest double
          QByteArray("PLENOVA-REFERENCE-MOVIE 1\ntrack vide 1 1 1\nsegment 1 0 1e308 /a\n"
                     "segment 1 0 1e308 /a\nend\n"),
          QByteArray(
              "PLENOVA-REFERENCE-MOVIE 1\ntrack vide 1 1 1\nsegment 1 1e308 1e308 /a\nend\n"),
          QByteArray("PLENOVA-REFERENCE-MOVIE 1\ntrack vide 1 1 1\nsegment 1 0 1 /a b\nend\n"),
          QByteArray("PLENOVA-REFERENCE-MOVIE 1\nend\n\n\ntrack vide 1 1 1\n")})
      QVERIFY2(!media::ReferenceMovieFormat::parse(bad), bad.constData());
  }
};

QTEST_MAIN(tst_EditableMovie)
#include "tst_EditableMovie.moc"
