// Readers of one stream share its decoding: the same frames reach each in
// order, a reader that seeks away or falls behind is served on its own, and
// joins again when it seeks back into step.
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/media/FrameBuffers.h"
#include "platform/media/SourceCursor.h"
#include "support/TestMedia.h"

using media::MediaError;
using media::SourceCursor;

namespace {
struct Read {
  double seconds = -1;
  const uint8_t* pixels = nullptr;  // the shared picture's memory
  int number = -1;                  // the frame number drawn into it
};

// What another reader does while spare pictures are made: it reads on, on a
// thread of its own, and is waited for a while.
struct WhileSparesAreMade {
  std::function<void()> read;
  std::optional<std::thread> reader;
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;  // guarded by mutex
  bool finishedInTime = false;
  int calls = 0;
};
WhileSparesAreMade* whileSparesAreMade = nullptr;

void readWhileSparesAreMade() {
  WhileSparesAreMade& w = *whileSparesAreMade;
  ++w.calls;
  w.reader.emplace([&w] {
    w.read();
    std::lock_guard lock(w.mutex);
    w.finished = true;
    w.done.notify_all();
  });
  std::unique_lock lock(w.mutex);
  w.finishedInTime = w.done.wait_for(lock, std::chrono::seconds(10), [&] { return w.finished; });
}
}  // namespace

class tst_SourceCursor : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;
  QString movie_;

  static Read read(SourceCursor& c) {
    media::FramePtr frame = media::makeFrame();
    Read r;
    if (c.next(frame.get(), &r.seconds) != MediaError::None) return {};
    r.pixels = frame->data[0];
    r.number = static_cast<int>(std::lround(r.seconds * 10));
    return r;
  }
  std::unique_ptr<SourceCursor> open() {
    MediaError error = MediaError::None;
    return SourceCursor::open(movie_, 0, &error);
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    movie_ = dir_.filePath("v.mp4");
    QVERIFY(testmedia::generate(
        movie_,
        {.width = 160, .height = 90, .fps = 10, .seconds = 8, .keyframeIntervalSeconds = 2}));
  }

  void readersInStepShareOneDecode() {
    auto a = open(), b = open();
    QVERIFY(a && b);
    a->seek(0);
    b->seek(0);
    for (int i = 0; i < 30; ++i) {
      const Read ra = read(*a);
      const Read rb = read(*b);
      QCOMPARE(ra.number, i);
      QCOMPARE(rb.number, i);
      QCOMPARE(ra.pixels, rb.pixels);  // one picture, decoded once
    }
    QCOMPARE(a->runsOfStream(), 1);
  }

  void readerMovedAwayIsServedOnItsOwnAndJoinsAgain() {
    auto a = open(), b = open();
    a->seek(0);
    b->seek(0);
    for (int i = 0; i < 5; ++i) {
      read(*a);
      read(*b);
    }
    b->seek(5.0);  // key frame at 4 s: decoded from there on its own
    QCOMPARE(a->runsOfStream(), 2);
    int number = read(*b).number;
    QVERIFY(number <= 50 && number >= 40);
    while (number < 50) {
      const int next = read(*b).number;
      QCOMPARE(next, number + 1);
      number = next;
    }
    // The other reader goes on undisturbed.
    for (int i = 5; i < 15; ++i) QCOMPARE(read(*a).number, i);
    // Back in step: the moved reader joins the other's decoding.
    b->seek(1.5);
    QCOMPARE(a->runsOfStream(), 1);
    const Read rb = read(*b);
    QCOMPARE(rb.number, 14);  // the frame shown at 1.5 s, kept by the other's run
    const Read ra = read(*a);
    QCOMPARE(ra.number, 15);
    QCOMPARE(read(*b).pixels, ra.pixels);
  }

  void readerLeftBehindGoesOnWithoutGapOrRepeat() {
    auto a = open(), b = open();
    a->seek(0);
    b->seek(0);
    QCOMPARE(read(*a).number, 0);
    QCOMPARE(read(*b).number, 0);
    for (int i = 1; i < 50; ++i) QCOMPARE(read(*a).number, i);  // b holds nothing back
    for (int i = 1; i < 50; ++i) QCOMPARE(read(*b).number, i);
    QCOMPARE(read(*a).number, 50);
  }

  void everyReaderSeesTheEnd() {
    auto a = open(), b = open();
    a->seek(7.0);
    b->seek(7.0);
    media::FramePtr frame = media::makeFrame();
    double t = 0;
    int framesA = 0;
    while (a->next(frame.get(), &t) == MediaError::None) ++framesA;
    int framesB = 0;
    while (b->next(frame.get(), &t) == MediaError::None) ++framesB;
    QCOMPARE(framesA, 20);  // from the key frame at 6 s
    QCOMPARE(framesB, 20);
    QCOMPARE(b->next(frame.get(), &t), MediaError::EndOfStream);
  }

  // Spare pictures are made with no lock of the source or of its decoder's
  // buffers held: another reader of the source takes the frames decoded so
  // far, and decodes new ones, while they are made.
  void othersReadWhileSparePicturesAreMade() {
    // Planes large enough to be made as spares.
    const QString vga = dir_.filePath("vga.mp4");
    QVERIFY(testmedia::generate(vga, {.width = 640, .height = 480, .fps = 10, .seconds = 2}));
    MediaError error = MediaError::None;
    auto a = SourceCursor::open(vga, 0, &error), b = SourceCursor::open(vga, 0, &error);
    QVERIFY(a && b);
    a->seek(0);
    b->seek(0);
    for (int i = 0; i < 4; ++i) QCOMPARE(read(*a).number, i);
    std::vector<int> numbers;  // read by b: four that a decoded, two it decodes itself
    WhileSparesAreMade w;
    w.read = [&] {
      for (int i = 0; i < 6; ++i) numbers.push_back(read(*b).number);
    };
    whileSparesAreMade = &w;
    media::FrameBuffers::setSpareHookForTests(&readWhileSparesAreMade);
    a->prepareSparePictures(3);
    media::FrameBuffers::setSpareHookForTests(nullptr);
    if (w.reader) w.reader->join();
    whileSparesAreMade = nullptr;
    QCOMPARE(w.calls, 1);
    QVERIFY(w.finishedInTime);
    QCOMPARE(numbers, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  }

  void unreadableSourceOpensNoCursor() {
    MediaError error = MediaError::None;
    QVERIFY(!SourceCursor::open(dir_.filePath("missing.mp4"), 0, &error));
    QVERIFY(error != MediaError::None);
    QVERIFY(!SourceCursor::open(movie_, 7, &error));
  }
};

QTEST_MAIN(tst_SourceCursor)
#include "tst_SourceCursor.moc"
