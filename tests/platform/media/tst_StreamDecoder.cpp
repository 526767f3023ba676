// One decoder through a series of seeks: playing on from a key frame it
// decodes with one thread, catching up from a key frame far before the
// target with every core and back on one thread from the next key frame, and
// the frames are the right ones in order either way, whichever it decoded
// with before.
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "platform/media/FrameConverter.h"
#include "platform/media/StreamDecoder.h"
#include "support/TestMedia.h"

using media::MediaError;
using media::StreamDecoder;

namespace {
// The next frame, its time and the number drawn into it.
struct Read {
  MediaError error = MediaError::None;
  double seconds = -1;
  int number = -1;
};
Read readNext(StreamDecoder& decoder, media::FrameConverter& converter, AVFrame* frame) {
  Read r;
  r.error = decoder.next(frame, &r.seconds);
  if (r.error == MediaError::None)
    r.number =
        testmedia::readFrameNumber(converter.convert(frame, QSize(frame->width, frame->height)));
  return r;
}
}  // namespace

class tst_StreamDecoder : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;
  QString movie_;

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    movie_ = dir_.filePath("v.mp4");
    // Key frames every 2 s at 10 fps: frame n at n / 10 s.
    QVERIFY(testmedia::generate(
        movie_,
        {.width = 320, .height = 180, .fps = 10, .seconds = 8, .keyframeIntervalSeconds = 2}));
  }

  void seeksInTurn() {
    MediaError error = MediaError::None;
    auto decoder = StreamDecoder::open(movie_, 0, StreamDecoder::Threads::Adaptive, &error);
    QVERIFY(decoder);
    const bool manyCores = QThread::idealThreadCount() > 1;
    const struct {
      double target;
      int keyFrame;  // the number of the key frame before it
      bool catchUp;  // decoded with every core
    } seeks[] = {
        {0.0, 0, false}, {5.0, 40, true},  {4.0, 40, false}, {7.9, 60, true},
        {7.9, 60, true}, {6.1, 60, false}, {3.5, 20, true},  {0.2, 0, false},
    };
    media::FrameConverter converter;
    media::FramePtr frame = media::makeFrame();
    for (const auto& s : seeks) {
      const QString at = QString("seek to %1").arg(s.target);
      QCOMPARE(decoder->seek(s.target), MediaError::None);
      const int target = static_cast<int>(std::lround(s.target * 10));
      // Every frame from the key frame to two past the target, in order.
      for (int expected = s.keyFrame; expected <= std::min(target + 2, 79); ++expected) {
        const Read r = readNext(*decoder, converter, frame.get());
        QCOMPARE(r.error, MediaError::None);
        QVERIFY2(r.number == expected,
                 qPrintable(at + QString(": frame %1 read as %2").arg(expected).arg(r.number)));
        QCOMPARE(std::lround(r.seconds * 10), long(expected));
        if (expected == s.keyFrame) {
          // The choice is made on the first packet after the seek.
          if (s.catchUp && manyCores)
            QVERIFY2(decoder->threadCount() > 1, qPrintable(at));
          else
            QVERIFY2(decoder->threadCount() == 1, qPrintable(at));
        }
      }
    }
  }

  // Caught up on every core, the decoder goes back to one thread at the next
  // key frame, and the frames run on without a gap or a repeat.
  void playsOnLeanAfterCatchingUp_data() {
    QTest::addColumn<QString>("container");
    QTest::newRow("MP4 (length-prefixed units)") << "mp4";
    QTest::newRow("MPEG-TS (start codes)") << "ts";
  }
  void playsOnLeanAfterCatchingUp() {
    QFETCH(QString, container);
    QString movie = movie_;
    if (container == "ts") {
      movie = dir_.filePath("v.ts");
      QCOMPARE(QProcess::execute("ffmpeg", {"-loglevel", "error", "-y", "-i", movie_, "-c", "copy",
                                            "-f", "mpegts", movie}),
               0);
    }
    MediaError error = MediaError::None;
    auto decoder = StreamDecoder::open(movie, 0, StreamDecoder::Threads::Adaptive, &error);
    QVERIFY(decoder);
    // As the players seek where a demuxer may land after the target: from the
    // start, skipping what is not needed before 2.35 s (frame 24 is wanted).
    QCOMPARE(decoder->seek(0), MediaError::None);
    decoder->skipNonReferenceBefore(2.35);
    media::FrameConverter converter;
    media::FramePtr frame = media::makeFrame();
    auto nextNumber = [&] { return readNext(*decoder, converter, frame.get()).number; };
    int number = -1;
    do {
      const int previous = number;
      number = nextNumber();
      QVERIFY2(number > previous, qPrintable(QString("%1 after %2").arg(number).arg(previous)));
    } while (number < 24);
    QCOMPARE(number, 24);
    if (QThread::idealThreadCount() > 1) QVERIFY(decoder->threadCount() > 1);
    int threadsAtFour = 0;
    for (int expected = 25; expected < 80; ++expected) {
      QCOMPARE(nextNumber(), expected);
      if (expected == 45) threadsAtFour = decoder->threadCount();
    }
    QCOMPARE(threadsAtFour, 1);
    QCOMPARE(nextNumber(), -1);  // the end
  }
};

QTEST_GUILESS_MAIN(tst_StreamDecoder)
#include "tst_StreamDecoder.moc"
