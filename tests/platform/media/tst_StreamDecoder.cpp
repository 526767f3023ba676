// One decoder through a series of seeks: playing on from a key frame, and
// catching up over a key-frame interval or two, it decodes with one thread;
// catching up from a key frame far before the target with every core, in one
// catch-up decoder kept for every far seek, and back on one thread from the
// next key frame; the frames are the right ones in order either way, whichever
// it decoded with before. Pictures take memory for their pixels, not for the
// padding rows their decoder asks for, and are not shared with a child.
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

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
// Heap trims asked for on this thread. The decoder's calls land here rather
// than in the C library, whose trim walks every arena of the process under
// its lock.
thread_local int heapTrims = 0;
}  // namespace
extern "C" int malloc_trim(size_t) noexcept {
  ++heapTrims;
  return 0;
}
namespace {
// Pages this thread has faulted in so far.
long minorFaults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}
}  // namespace

class tst_StreamDecoder : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;
  QString movie_;

  // A movie whose planes are large enough to be mapped on their own; empty
  // when it cannot be made.
  QString vgaMovie() {
    const QString vga = dir_.filePath("vga.mp4");
    if (!QFile::exists(vga) &&
        !testmedia::generate(vga, {.width = 640, .height = 480, .fps = 10, .seconds = 1}))
      return {};
    return vga;
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    movie_ = dir_.filePath("v.mp4");
    // Key frames every 8 s at 10 fps: frame n at n / 10 s, key frames 0, 80, 160.
    QVERIFY(testmedia::generate(
        movie_,
        {.width = 320, .height = 180, .fps = 10, .seconds = 20, .keyframeIntervalSeconds = 8}));
    static_assert(StreamDecoder::kLeanCatchUpFrames < 65, "the far seeks below are far");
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
        {0.0, 0, false},  {1.5, 0, false},  // 15 frames back: no faster in more threads
        {6.5, 0, true},   {7.9, 0, true},   {9.0, 80, false},   {4.0, 0, false},
        {14.5, 80, true}, {14.5, 80, true}, {19.9, 160, false}, {0.2, 0, false},
    };
    media::FrameConverter converter;
    media::FramePtr frame = media::makeFrame();
    for (const auto& s : seeks) {
      const QString at = QString("seek to %1").arg(s.target);
      QCOMPARE(decoder->seek(s.target), MediaError::None);
      const int target = static_cast<int>(std::lround(s.target * 10));
      // Every frame from the key frame to two past the target, in order.
      for (int expected = s.keyFrame; expected <= std::min(target + 2, 199); ++expected) {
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
    // Every far seek caught up in the same decoder, opened once.
    QCOMPARE(decoder->catchUpDecodersOpened(), 1);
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
    // Key frames every 4 s: the catch-up to frame 64 is far, and the key
    // frame at 80 comes after the catch-up decoder has given it.
    QString movie = dir_.filePath("k4.mp4");
    if (!QFile::exists(movie))
      QVERIFY(testmedia::generate(
          movie,
          {.width = 320, .height = 180, .fps = 10, .seconds = 20, .keyframeIntervalSeconds = 4}));
    if (container == "ts") {
      const QString mp4 = movie;
      movie = dir_.filePath("k4.ts");
      QVERIFY(testmedia::remuxToTransportStream(mp4, movie));
    }
    MediaError error = MediaError::None;
    auto decoder = StreamDecoder::open(movie, 0, StreamDecoder::Threads::Adaptive, &error);
    QVERIFY(decoder);
    // As the players seek where a demuxer may land after the target: from the
    // start, skipping what is not needed before 6.35 s (frame 64 is wanted).
    QCOMPARE(decoder->seek(0), MediaError::None);
    decoder->skipNonReferenceBefore(6.35);
    media::FrameConverter converter;
    media::FramePtr frame = media::makeFrame();
    auto nextNumber = [&] { return readNext(*decoder, converter, frame.get()).number; };
    int number = -1;
    do {
      const int previous = number;
      number = nextNumber();
      QVERIFY2(number > previous, qPrintable(QString("%1 after %2").arg(number).arg(previous)));
    } while (number < 64);
    QCOMPARE(number, 64);
    if (QThread::idealThreadCount() > 1) QVERIFY(decoder->threadCount() > 1);
    int threadsPastKey = 0;
    for (int expected = 65; expected < 200; ++expected) {
      QCOMPARE(nextNumber(), expected);
      if (expected == 95) threadsPastKey = decoder->threadCount();
    }
    QCOMPARE(threadsPastKey, 1);
    QCOMPARE(nextNumber(), -1);  // the end
  }

  // The catch-up decoder keeps its threads for the next far seek, but lets go
  // of its pictures (one for each reference and thread) once the lean
  // decoder plays on: at the next key frame, or at a seek that is not far;
  // and the reader's thread does not trim the heap meanwhile (the source's
  // other readers wait for the frame it decodes).
  void aCatchUpLetsGoOfItsPictures() {
    // Planes large enough to be mapped on their own, and counted; key frames
    // 0 and 80.
    const QString movie = dir_.filePath("vga-k8.mp4");
    QVERIFY(testmedia::generate(
        movie,
        {.width = 640, .height = 480, .fps = 10, .seconds = 12, .keyframeIntervalSeconds = 8}));
    MediaError error = MediaError::None;
    auto decoder = StreamDecoder::open(movie, 0, StreamDecoder::Threads::Adaptive, &error);
    QVERIFY(decoder);
    media::FrameConverter converter;
    media::FramePtr frame = media::makeFrame();
    auto readTo = [&](int wanted) {
      int number = -1;
      while (number < wanted) {
        const Read r = readNext(*decoder, converter, frame.get());
        if (r.error != MediaError::None) return false;
        number = r.number;
      }
      return number == wanted;
    };
    heapTrims = 0;
    for (const bool toNextKeyFrame : {true, false}) {
      const QString way = toNextKeyFrame ? "at the next key frame" : "at a near seek";
      QCOMPARE(decoder->seek(6.5), MediaError::None);  // 65 frames past the key frame
      QVERIFY(readTo(65));
      QVERIFY2(decoder->catchUpPictureBytes() > 0, qPrintable(way));
      if (toNextKeyFrame) {
        QVERIFY(readTo(95));
      } else {
        QCOMPARE(decoder->seek(8.5), MediaError::None);
        QVERIFY(readTo(85));
      }
      QCOMPARE(decoder->threadCount(), 1);
      QVERIFY2(
          decoder->catchUpPictureBytes() == 0,
          qPrintable(QString("%1: %2 bytes kept").arg(way).arg(decoder->catchUpPictureBytes())));
    }
    QCOMPARE(decoder->catchUpDecodersOpened(), 1);
    QCOMPARE(heapTrims, 0);
  }

  // A transport stream has no index: sought by time, its demuxer may land
  // past the first key frame, and nothing before the next could be shown.
  void anMpegTsShowsItsFirstKeyFrameInterval() {
    const QString ts = dir_.filePath("k8.ts");
    QVERIFY(testmedia::remuxToTransportStream(movie_, ts));
    MediaError error = MediaError::None;
    auto decoder = StreamDecoder::open(ts, 0, StreamDecoder::Threads::Adaptive, &error);
    QVERIFY(decoder);
    media::FrameConverter converter;
    for (const double target : {0.0, 3.0, 7.9, 12.0, 0.0}) {
      media::FramePtr frame;
      double seconds = -1;
      QCOMPARE(decoder->frameAt(target, &frame, &seconds), MediaError::None);
      QCOMPARE(std::lround(seconds * 10), std::lround(target * 10));
      QCOMPARE(testmedia::readFrameNumber(
                   converter.convert(frame.get(), QSize(frame->width, frame->height))),
               static_cast<int>(std::lround(target * 10)));
    }
    media::FramePtr frame = media::makeFrame();
    QCOMPARE(decoder->seek(0), MediaError::None);
    QCOMPARE(readNext(*decoder, converter, frame.get()).number, 0);
  }

  // After the picture at a time, reading on gives the frames after it, to
  // the end: nothing set up to stop at that time is left behind, for a codec
  // whose frames are each read up to the one wanted (MJPEG) as for one whose
  // decoder reorders them (H.264), after a near and a far catch-up.
  void readsOnAfterThePictureAtATime_data() {
    QTest::addColumn<QString>("codec");
    QTest::newRow("H.264") << "h264";
    QTest::newRow("MJPEG (intra-only)") << "mjpeg";
  }
  void readsOnAfterThePictureAtATime() {
    QFETCH(QString, codec);
    QString movie = movie_;
    if (codec == "mjpeg") {
      movie = dir_.filePath("v-mjpeg.mkv");
      if (!QFile::exists(movie))
        QCOMPARE(QProcess::execute("ffmpeg", {"-loglevel", "error", "-y", "-i", movie_, "-c:v",
                                              "mjpeg", "-q:v", "2", movie}),
                 0);
    }
    MediaError error = MediaError::None;
    auto decoder = StreamDecoder::open(movie, 0, StreamDecoder::Threads::Adaptive, &error);
    QVERIFY(decoder);
    media::FrameConverter converter;
    media::FramePtr frame = media::makeFrame();
    for (const int wanted : {50, 145}) {
      media::FramePtr picture;
      double seconds = -1;
      QCOMPARE(decoder->frameAt(wanted / 10.0, &picture, &seconds), MediaError::None);
      QCOMPARE(testmedia::readFrameNumber(
                   converter.convert(picture.get(), QSize(picture->width, picture->height))),
               wanted);
      for (int expected = wanted + 1; expected < 200; ++expected) {
        const Read r = readNext(*decoder, converter, frame.get());
        QVERIFY2(r.error == MediaError::None && r.number == expected,
                 qPrintable(QString("after the picture at frame %1: frame %2 read as %3 (error %4)")
                                .arg(wanted)
                                .arg(expected)
                                .arg(r.number)
                                .arg(static_cast<int>(r.error))));
        QCOMPARE(std::lround(r.seconds * 10), long(expected));
      }
      QCOMPARE(readNext(*decoder, converter, frame.get()).error, MediaError::EndOfStream);
    }
  }

  // A movie one row high: its decoder asks for pictures padded to 32 rows
  // (and 16 of each chroma plane), which, cleared, took 32 times the memory
  // of the pixels for every frame decoded and queued.
  void pictureMemoryFollowsItsPixels() {
    const QString wide = dir_.filePath("wide.mkv");
    const int width = 100'000;
    // 1000 x 100 pictures laid out again as 100000 x 1 ones.
    const QString make =
        QString(
            "ffmpeg -loglevel error -f lavfi -i testsrc2=s=1000x100:r=10:d=0.5 -pix_fmt yuv444p "
            "-f rawvideo - | ffmpeg -loglevel error -y -f rawvideo -pix_fmt yuv444p -s %1x1 -r 10 "
            "-i - -c:v ffv1 -pix_fmt yuv420p %2")
            .arg(width)
            .arg(wide);
    QCOMPARE(QProcess::execute("sh", {"-c", make}), 0);
    MediaError error = MediaError::None;
    auto decoder = StreamDecoder::open(wide, 0, StreamDecoder::Threads::Adaptive, &error);
    QVERIFY(decoder);
    QCOMPARE(decoder->seek(0), MediaError::None);
    const long page = sysconf(_SC_PAGESIZE);
    // Resident pages of the memory a buffer covers.
    auto residentBytes = [&](const AVBufferRef* buf) {
      const auto begin = reinterpret_cast<std::uintptr_t>(buf->data) & ~std::uintptr_t(page - 1);
      const auto end = reinterpret_cast<std::uintptr_t>(buf->data) + buf->size;
      std::vector<unsigned char> resident((end - begin + page - 1) / page);
      if (mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()) != 0) return -1L;
      return page * static_cast<long>(std::count_if(resident.begin(), resident.end(),
                                                    [](unsigned char r) { return r & 1; }));
    };
    std::vector<media::FramePtr> held;  // as a queue holds them
    for (int n = 0; n < 5; ++n) {
      held.push_back(media::makeFrame());
      AVFrame* frame = held.back().get();
      double seconds = 0;
      QCOMPARE(decoder->next(frame, &seconds), MediaError::None);
      QCOMPARE(frame->width, width);
      QCOMPARE(frame->height, 1);
      for (int plane = 0; plane < 3 && frame->buf[plane]; ++plane) {
        // The buffers of the planes are one each; a plane's pixels are one row.
        const long pixels = frame->linesize[plane];
        const long resident = residentBytes(frame->buf[plane]);
        QVERIFY(resident >= 0);
        QVERIFY2(resident <= pixels + 2 * page,
                 qPrintable(QString("frame %1 plane %2: %3 bytes resident for %4 of pixels")
                                .arg(n)
                                .arg(plane)
                                .arg(resident)
                                .arg(pixels)));
      }
    }
    // Nor are spare pictures made of it, whose pages would all be written.
    QCOMPARE(decoder->playingBuffers()->makeSpares(3), 0);
  }

  // Spare pictures made while a player waits are the ones its decoder takes
  // next: no new memory is made, or written for the first time, while it
  // catches up.
  void sparePicturesAreTheNextOnesDecoded() {
    const QString vga = vgaMovie();
    QVERIFY(!vga.isEmpty());
    long faultsWith[2] = {0, 0};  // without spares, with them
    std::size_t grownBytes[2] = {0, 0};
    for (const bool spares : {false, true}) {
      MediaError error = MediaError::None;
      auto decoder = StreamDecoder::open(vga, 0, StreamDecoder::Threads::Single, &error);
      QVERIFY(decoder);
      QCOMPARE(decoder->seek(0), MediaError::None);
      std::vector<media::FramePtr> held;  // as a queue holds them
      auto decodeOne = [&] {
        held.push_back(media::makeFrame());
        double seconds = 0;
        return decoder->next(held.back().get(), &seconds);
      };
      for (int k = 0; k < 4; ++k) QCOMPARE(decodeOne(), MediaError::None);
      if (spares) {
        QCOMPARE(decoder->playingBuffers()->makeSpares(3), 3);
        // Once: the other players of the source share them.
        QCOMPARE(decoder->playingBuffers()->makeSpares(3), 0);
      }
      const std::size_t mappedBefore = decoder->playingBuffers()->mappedBytes();
      const long before = minorFaults();
      for (int k = 0; k < 3; ++k) QCOMPARE(decodeOne(), MediaError::None);
      faultsWith[spares] = minorFaults() - before;
      grownBytes[spares] = decoder->playingBuffers()->mappedBytes() - mappedBefore;
    }
    // The luma planes of three pictures of 640 x 480 are 225 pages, mapped
    // on their own: new pictures map and fault them all in, spares none.
    // Their chroma planes come from the heap, which may hand out fresh pages
    // for them (112 for three pictures) where threads of a busy process
    // contend for it; so spares are told by mapping nothing new and by
    // faulting fewer pages than the luma planes alone would.
    const QString counts = QString("%1 faults decoding into new pictures, %2 into spares")
                               .arg(faultsWith[0])
                               .arg(faultsWith[1]);
    QVERIFY2(faultsWith[0] >= 225 && grownBytes[0] >= 3 * 640 * 480,
             qPrintable(counts + ": the case does not show what spares spare"));
    QCOMPARE(grownBytes[1], std::size_t(0));
    QVERIFY2(faultsWith[1] < 150, qPrintable(counts));
  }

  // A child the program starts (a page opener, the session bus launcher Qt
  // runs where no bus is) shares the parent's private pages copy-on-write
  // until it execs: a picture's planes shared that way fault on every page at
  // the decoder's next write, tens of ms a picture in the middle of a seek.
  void aChildSharesNoPicture() {
    const QString vga = vgaMovie();
    QVERIFY(!vga.isEmpty());
    MediaError error = MediaError::None;
    auto decoder = StreamDecoder::open(vga, 0, StreamDecoder::Threads::Single, &error);
    QVERIFY(decoder);
    QCOMPARE(decoder->seek(0), MediaError::None);
    media::FramePtr frame = media::makeFrame();
    double seconds = 0;
    QCOMPARE(decoder->next(frame.get(), &seconds), MediaError::None);
    AVBufferRef* luma = frame->buf[0];
    QVERIFY(luma && luma->size >= media::FrameBuffers::kMappedPlaneBytes);
    std::memset(luma->data, 1, luma->size);  // every page written once
    int release[2];
    QCOMPARE(pipe(release), 0);
    const pid_t child = fork();
    if (child == 0) {
      char c;
      (void)!read(release[0], &c, 1);
      _exit(0);
    }
    QVERIFY(child > 0);
    const long before = minorFaults();
    std::memset(luma->data, 2, luma->size);  // as the decoder reuses the picture
    const long faults = minorFaults() - before;
    (void)!write(release[1], "x", 1);
    waitpid(child, nullptr, 0);
    close(release[0]);
    close(release[1]);
    const long pages = luma->size / sysconf(_SC_PAGESIZE);
    QVERIFY2(faults < pages / 8, qPrintable(QString("%1 faults writing %2 pages of a picture "
                                                    "while a child runs")
                                                .arg(faults)
                                                .arg(pages)));
  }
};

QTEST_GUILESS_MAIN(tst_StreamDecoder)
#include "tst_StreamDecoder.moc"
