// The mixed sound follows the player's time base to the sample: after a
// position write, across the loop seam, and silent where a segment runs past
// its source; pulled as a device pulls, with the latency it reports
// scattering, it stays one continuous stream; tracks that sum past full
// scale are not clipped. No sound device: the mixer is pulled by the test.
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

#include "platform/media/Composition.h"
#include "platform/media/EditableMovie.h"
#include "platform/sound/SoundMixer.h"
#include "support/SoundMedia.h"
#include "support/TestMedia.h"

using namespace media;

class tst_SoundMixer : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;
  QString file(const QString& name) const { return dir_.filePath(name); }

  // How far the mixed samples are from the generated 440 Hz tone at that
  // position of the source (the tone of sample n is 0.2 sin(2 pi 440 n / 48000)).
  static double errorAgainstTone(const std::vector<float>& mixed, double sourceSeconds) {
    const auto first = static_cast<std::int64_t>(std::llround(sourceSeconds * 48000));
    double worst = 0;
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
    return std::sqrt(sum / v.size());
  }

  // The sound tracks of a movie decoding from a position for a time base on
  // a manual clock.
  struct Rig {
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::shared_ptr<TimeBase> timeBase = std::make_shared<TimeBase>(clock);
    std::vector<std::unique_ptr<SoundTrackWorker>> workers;
    std::vector<SoundTrackWorker*> tracks;
    std::uint64_t serial = 0;
  };
  void rig(Rig& r, const QString& movie, double fromSeconds, bool looping) {
    auto c = Composition::load(file(movie));
    QVERIFY(c);
    r.timeBase->reset(c->durationSeconds);
    r.timeBase->setLooping(looping);
    r.serial = r.timeBase->setPosition(fromSeconds, nullptr);
    for (const auto& t : c->tracks) {
      r.workers.push_back(std::make_unique<SoundTrackWorker>(t.pieces, c->durationSeconds));
      r.workers.back()->request(r.serial, fromSeconds, looping);
      r.tracks.push_back(r.workers.back().get());
    }
    for (auto* t : r.tracks)
      QTRY_VERIFY(t->hasSamplesAt(std::llround((fromSeconds + 0.3) * 48000), r.serial));
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    QVERIFY(testmedia::generate(
        file("v.mp4"), {.width = 64, .height = 36, .fps = 10, .seconds = 10, .sound = true}));
    auto src = EditableMovie::open(file("v.mp4"));
    auto mv = EditableMovie::create(file("tmp_0"));
    QVERIFY(src && mv);
    QVERIFY(mv->appendSegment(mv->addSoundTrack(), *src, 2, 0.0, 25.0, false, false));
    // 0.6 of full scale, twice in one movie: 1.2 when summed.
    QVERIFY(soundmedia::generateToneMovie(file("loud.mp4"), 6, 440, 0.6));
    auto loud = EditableMovie::open(file("loud.mp4"));
    auto two = EditableMovie::create(file("two"));
    auto one = EditableMovie::create(file("one"));
    QVERIFY(loud && two && one);
    QVERIFY(two->appendSegment(two->addSoundTrack(), *loud, 2, 0.0, 6.0, false, false));
    QVERIFY(two->appendSegment(two->addSoundTrack(), *loud, 2, 0.0, 6.0, false, false));
    QVERIFY(one->appendSegment(one->addSoundTrack(), *loud, 2, 0.0, 6.0, false, false));
    QVERIFY(two->save() && one->save());
    // 3 s of a 440 Hz tone: whole cycles, continuous across the loop seam.
    QVERIFY(soundmedia::generateToneMovie(file("seam.mp4"), 3, 440, 0.5));
    auto seam = EditableMovie::open(file("seam.mp4"));
    auto looped = EditableMovie::create(file("looped"));
    QVERIFY(seam && looped);
    QVERIFY(looped->appendSegment(looped->addSoundTrack(), *seam, 2, 0.0, 3.0, false, false));
    QVERIFY(looped->save());
    // The same at 44.1 kHz: resampled to the mixer's rate.
    QVERIFY(soundmedia::generateToneMovie(file("tone44.mp4"), 8, 440, 0.5, 44100));
    auto tone44 = EditableMovie::open(file("tone44.mp4"));
    auto resampled = EditableMovie::create(file("resampled"));
    QVERIFY(tone44 && resampled);
    QVERIFY(
        resampled->appendSegment(resampled->addSoundTrack(), *tone44, 2, 0.0, 8.0, false, false));
    QVERIFY(resampled->save());
  }

  void followsTheTimeBase_data() {
    QTest::addColumn<double>("written");
    QTest::addColumn<qint64>("advanceUs");
    QTest::addColumn<double>("sourceSeconds");  // heard then; -1: silence
    QTest::newRow("after a write") << 5.0 << qint64(0) << 5.0;
    QTest::newRow("later on") << 3.2 << qint64(400'000) << 3.6;
    QTest::newRow("past the source: silence") << 12.0 << qint64(0) << -1.0;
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
    const auto serial = timeBase->setPosition(written, nullptr);
    SoundTrackWorker worker(c->tracks[0].pieces, c->durationSeconds);
    worker.request(serial, written, true);
    SoundMixer mixer({&worker}, timeBase, QAudioFormat::Float);
    timeBase->play();
    clock->advanceUs(advanceUs);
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
    QTRY_VERIFY(worker.hasSamplesAt(2 * 48000, serial));
    std::vector<float> mixed(2 * 4800);
    mixer.mix(mixed.data(), 4800);
    QCOMPARE(rms(mixed), 0.0);
  }

  // Pulled in bursts whose timing scatters more than a few milliseconds, the
  // stream stays continuous: no step in the tone, no silence, no sample
  // mixed twice; a source at another rate as well.
  void pulledInBurstsStaysContinuous_data() {
    QTest::addColumn<QString>("movie");
    QTest::addColumn<double>("level");  // of the tone
    QTest::newRow("48 kHz") << "tmp_0" << 0.2;
    QTest::newRow("44.1 kHz") << "resampled" << 0.5;
  }
  void pulledInBurstsStaysContinuous() {
    QFETCH(QString, movie);
    QFETCH(double, level);
    Rig r;
    rig(r, movie, 1.0, true);
    if (QTest::currentTestFailed()) return;
    // The device pulls every 20 ms from 0.1 s on, each pull early or late by
    // up to 15 ms, and plays at its own steady rate what it was handed 60 ms
    // after the first pull was due. Before each pull it says how much of what
    // it was handed is still to be heard, give or take 8 ms (a real one's
    // figure scatters that much).
    SoundMixer mixer(r.tracks, r.timeBase, QAudioFormat::Float);
    r.timeBase->play();
    std::vector<float> heard;
    std::vector<float> block(2 * 960);
    std::uint32_t random = 12345;
    std::int64_t pullUs = 0;
    for (int pull = 0; pull < 300; ++pull) {  // 6 s
      random = random * 1103515245u + 12345u;
      const std::int64_t jitterUs = std::int64_t(random >> 16) % 30000 - 15000;
      random = random * 1103515245u + 12345u;
      const double scatterSeconds = double(std::int64_t(random >> 16) % 16000 - 8000) / 1e6;
      pullUs = 100000 + pull * 20000 + jitterUs;
      r.clock->setUs(pullUs);
      mixer.setLatencySeconds(pull * 0.02 - (pullUs / 1e6 - 0.160) + scatterSeconds);
      mixer.mix(block.data(), 960);
      for (int i = 0; i < 960; ++i) heard.push_back(block[2 * i]);
      // The decoder keeps ahead of the pulls.
      QTRY_VERIFY(
          r.tracks[0]->hasSamplesAt(std::llround((1.0 + (pull + 30) * 0.02) * 48000), r.serial));
    }
    const auto check = soundmedia::checkTone(heard, 440, 100, std::int64_t(heard.size()), 0.02);
    QVERIFY2(check.discontinuities == 0,
             qPrintable(QStringLiteral("%1 discontinuities, the first at %2, largest step %3")
                            .arg(check.discontinuities)
                            .arg(check.at.empty() ? -1 : check.at[0])
                            .arg(check.largestStep)));
    QCOMPARE(soundmedia::longestSilence(heard, 100, std::int64_t(heard.size())), std::int64_t(0));
    // Each sample mixed once: none rises above the tone.
    const float peak = *std::max_element(heard.begin(), heard.end());
    QVERIFY2(peak < 1.05 * level, qPrintable(QString::number(peak)));
  }

  // A tone continuous across the loop seam stays continuous: no silence, no
  // step, from a position write just before the seam and from the start.
  void theLoopSeamHasNoGap_data() {
    QTest::addColumn<double>("from");
    QTest::newRow("written before the seam") << 2.5;
    QTest::newRow("from the start") << 0.0;
  }
  void theLoopSeamHasNoGap() {
    QFETCH(double, from);
    Rig r;
    rig(r, "looped", from, true);
    if (QTest::currentTestFailed()) return;
    SoundMixer mixer(r.tracks, r.timeBase, QAudioFormat::Float);
    r.timeBase->play();
    std::vector<float> heard;
    std::vector<float> block(2 * 960);
    const int pulls = static_cast<int>((3.3 - from) / 0.02);
    for (int pull = 0; pull < pulls; ++pull) {
      r.clock->setUs(pull * 20000);
      QTRY_VERIFY(
          r.tracks[0]->hasSamplesAt(std::llround((from + pull * 0.02 + 0.1) * 48000), r.serial));
      mixer.mix(block.data(), 960);
      for (int i = 0; i < 960; ++i) heard.push_back(block[2 * i]);
    }
    const std::int64_t seam = std::llround((3.0 - from) * 48000);
    const auto check = soundmedia::checkTone(heard, 440, seam - 4800, seam + 4800);
    const auto silence = soundmedia::longestSilence(heard, seam - 4800, seam + 4800);
    QVERIFY2(check.discontinuities == 0 && silence == 0,
             qPrintable(QStringLiteral("%1 ms of silence, largest step %2 at %3 (seam at %4)")
                            .arg(silence / 48.0)
                            .arg(check.largestStep)
                            .arg(check.at.empty() ? -1 : check.at[0])
                            .arg(seam)));
  }

  // Two tracks of a 0.6 tone sum to 1.2: turned down, not clipped (no
  // harmonics); one of them alone is heard as it is, each sample once.
  void tracksSumWithoutClipping_data() {
    QTest::addColumn<QString>("movie");
    QTest::addColumn<double>("peak");  // expected, within 2 %
    QTest::newRow("two tracks") << "two" << 1.0;
    QTest::newRow("one track") << "one" << 0.6;
  }
  void tracksSumWithoutClipping() {
    QFETCH(QString, movie);
    QFETCH(double, peak);
    Rig r;
    rig(r, movie, 1.0, false);
    if (QTest::currentTestFailed()) return;
    SoundMixer mixer(r.tracks, r.timeBase, QAudioFormat::Float);
    r.timeBase->play();
    std::vector<float> heard;
    std::vector<float> block(2 * 960);
    for (int pull = 0; pull < 20; ++pull) {
      r.clock->setUs(pull * 20000);
      mixer.mix(block.data(), 960);
      for (int i = 0; i < 960; ++i) heard.push_back(block[2 * i]);
    }
    // After the first tenth of a second, which the limiter may take to settle.
    const std::int64_t from = 4800, to = std::int64_t(heard.size());
    float top = 0;
    for (std::int64_t i = from; i < to; ++i) top = std::max(top, std::abs(heard[i]));
    QVERIFY2(std::abs(top - peak) < 0.02 * peak, qPrintable(QString::number(top)));
    const double harmonics =
        soundmedia::powerAt(heard, 1320, from, to) + soundmedia::powerAt(heard, 2200, from, to);
    const double tone = soundmedia::powerAt(heard, 440, from, to);
    QVERIFY2(harmonics < 1e-5 * tone,
             qPrintable(QStringLiteral("harmonics %1 of the tone").arg(harmonics / tone)));
  }
};

QTEST_MAIN(tst_SoundMixer)
#include "tst_SoundMixer.moc"
