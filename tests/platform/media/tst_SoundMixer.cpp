// The mixed sound follows the player's time base to the sample: after a
// position write, across the loop seam, and silent where a segment runs past
// its source. No sound device: the mixer is pulled by the test.
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

#include "platform/media/Composition.h"
#include "platform/media/EditableMovie.h"
#include "platform/media/SoundMixer.h"
#include "support/TestMedia.h"

using namespace media;

// Each test puts a time base on a manual clock, a sound worker over the composition's pieces and a
// mixer reading both, then pulls one block of 4800 frames of interleaved stereo floats (0.1 s at
// 48 kHz) through mix() and compares it with the tone or with silence.
class tst_SoundMixer : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;
  QString file(const QString& name) const { return dir_.filePath(name); }

  // How far the mixed samples are from the generated 440 Hz tone at that
  // position of the source (the tone of sample n is 0.2 sin(2 pi 440 n / 48000)).
  static double errorAgainstTone(const std::vector<float>& mixed, double sourceSeconds) {
    // Index of the first source sample the block should hold; for example, 3.6 s gives sample
    // 172800.
    const auto first = static_cast<std::int64_t>(std::llround(sourceSeconds * 48000));
    double worst = 0;
    // The samples are interleaved stereo pairs, so i counts frames and only the left sample at 2*i
    // is checked.
    for (size_t i = 0; i < mixed.size() / 2; ++i) {
      const double tone =
          0.2 * std::sin(2 * M_PI * 440 * double(first + std::int64_t(i)) / 48000.0);
      worst = std::max(worst, std::abs(mixed[2 * i] - tone));
    }
    return worst;
  }
  static double rms(const std::vector<float>& v) {
    double sum = 0;
    for (float x : v) sum += double(x) * x;
    // Root mean square over both channels; a block of zeros gives exactly 0, which the silence
    // checks compare exactly.
    return std::sqrt(sum / v.size());
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    QVERIFY(testmedia::generate(
        file("v.mp4"), {.width = 64, .height = 36, .fps = 10, .seconds = 10, .sound = true}));
    auto src = EditableMovie::open(file("v.mp4"));
    auto mv = EditableMovie::create(file("tmp_0"));
    QVERIFY(src && mv);
    // Sound track 2 of the 10 s source is laid over 25 s, so from 10 s to 25 s the segment runs
    // past its source.
    QVERIFY(mv->appendSegment(mv->addSoundTrack(), *src, 2, 0.0, 25.0, false, false));
  }

  void followsTheTimeBase_data() {
    QTest::addColumn<double>("written");
    QTest::addColumn<qint64>("advanceUs");
    QTest::addColumn<double>("sourceSeconds");  // heard then; -1: silence
    QTest::newRow("after a write") << 5.0 << qint64(0) << 5.0;
    QTest::newRow("later on") << 3.2 << qint64(400'000) << 3.6;
    // 12 s is inside the 25 s segment but past the 10 s source, so nothing may be heard.
    QTest::newRow("past the source: silence") << 12.0 << qint64(0) << -1.0;
    // 24.9 s plus 0.2 s is 25.1 s, which wraps at the 25 s duration to 0.1 s.
    QTest::newRow("across the loop seam") << 24.9 << qint64(200'000) << 0.1;
  }
  void followsTheTimeBase() {
    QFETCH(double, written);
    QFETCH(qint64, advanceUs);
    QFETCH(double, sourceSeconds);
    auto c = Composition::load(file("tmp_0"));
    QVERIFY(c);
    QCOMPARE(c->durationSeconds, 25.0);
    auto clock = std::make_shared<platform::ManualClock>();
    auto timeBase = std::make_shared<TimeBase>(clock);
    timeBase->reset(c->durationSeconds);
    timeBase->setLooping(true);
    // The serial from this write is passed to the worker's request and to its sample check.
    const auto serial = timeBase->setPosition(written, nullptr);
    SoundTrackWorker worker(c->tracks[0].pieces, c->durationSeconds);
    worker.request(serial, written, true);
    SoundMixer mixer({&worker}, timeBase, QAudioFormat::Float);
    timeBase->play();
    clock->advanceUs(advanceUs);
    // The clock's advance is added to the written position; for example, 3.2 s plus 0.4 s gives
    // 3.6 s.
    const double heard = written + advanceUs / 1e6;
    if (sourceSeconds >= 0)
      QTRY_VERIFY(worker.hasSamplesAt(std::llround((heard + 0.1) * 48000), serial));
    std::vector<float> mixed(2 * 4800);
    mixer.mix(mixed.data(), 4800);
    if (sourceSeconds < 0) {
      QCOMPARE(rms(mixed), 0.0);
    } else {
      QVERIFY2(rms(mixed) > 0.1, qPrintable(QString::number(rms(mixed))));
      QVERIFY2(errorAgainstTone(mixed, sourceSeconds) < 0.02,
               qPrintable(QString::number(errorAgainstTone(mixed, sourceSeconds))));
    }
  }

  void silentWhileStopped() {
    auto c = Composition::load(file("tmp_0"));
    auto clock = std::make_shared<platform::ManualClock>();
    auto timeBase = std::make_shared<TimeBase>(clock);
    timeBase->reset(c->durationSeconds);
    const auto serial = timeBase->setPosition(2.0, nullptr);
    SoundTrackWorker worker(c->tracks[0].pieces, c->durationSeconds);
    worker.request(serial, 2.0, false);
    SoundMixer mixer({&worker}, timeBase, QAudioFormat::Float);
    // Samples at 2 s are ready before mixing, so the silence comes from the time base never
    // playing, not from a lagging decoder.
    QTRY_VERIFY(worker.hasSamplesAt(2 * 48000, serial));
    std::vector<float> mixed(2 * 4800);
    mixer.mix(mixed.data(), 4800);
    QCOMPARE(rms(mixed), 0.0);
  }
};

QTEST_MAIN(tst_SoundMixer)
#include "tst_SoundMixer.moc"
