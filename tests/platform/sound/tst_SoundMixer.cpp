// The mixed sound follows the player's time base to the sample: after a
// position write, across the loop seam, and silent where a segment runs past
// its source; pulled as a device pulls, with the latency it reports
// scattering, it stays one continuous stream; tracks that sum past full
// scale are not clipped. A device whose clock runs off the program's is
// followed without a jump and without a pitch anyone hears, and a stall of
// the device is made good at once. Several players' tracks are mixed into
// the one stream, in phase. No sound device: the mixer is pulled by the test.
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
    double fromSeconds = 0;
    std::int64_t playFromUs = 0;  // when the test starts playing it
  };
  void rig(Rig& r, const QString& movie, double fromSeconds, bool looping) {
    auto c = Composition::load(file(movie));
    QVERIFY(c);
    r.timeBase->reset(c->durationSeconds);
    r.timeBase->setLooping(looping);
    r.serial = r.timeBase->setPosition(fromSeconds, nullptr);
    r.fromSeconds = fromSeconds;
    for (const auto& t : c->tracks) {
      r.workers.push_back(std::make_unique<SoundTrackWorker>(t.pieces, c->durationSeconds));
      r.workers.back()->request(r.serial, fromSeconds, looping);
      r.tracks.push_back(r.workers.back().get());
    }
    for (auto* t : r.tracks)
      QTRY_VERIFY(t->hasSamplesAt(std::llround((fromSeconds + 0.3) * 48000), r.serial));
  }

  // A sound device on the rig's clock: it keeps 200 ms queued, pulling 20 ms
  // at a time, plays at its own rate (ppm off the program clock), and says
  // how much of what it was handed it has not played yet. It may stand still
  // for a while (a stall): then it neither plays nor pulls.
  struct FakeDevice {
    static constexpr int kBufferFrames = 9600;
    static constexpr int kPullFrames = 960;
    double framesPerSecond = 48000;
    std::int64_t handed = 0;
    std::int64_t startUs = -1;   // program time of its first frame
    std::int64_t stalledUs = 0;  // how long it stood still so far
    std::int64_t stallFromUs = -1, stallUs = 0;
    std::int64_t stallFrame = -1;  // the first frame played after the stall
    // Or it drops sound it was handed and has not played (as a sound server
    // may): from skipFromUs on, skipFrames of it are never heard.
    std::int64_t skipFromUs = -1, skipFrames = 0;
    std::int64_t skipFrame = -1;  // the first frame not heard
    std::vector<float> left, right;

    // The first frame heard after the stall or the skip.
    std::int64_t afterEvent() const { return skipFrame >= 0 ? skipFrame + skipFrames : stallFrame; }

    std::int64_t playedAt(std::int64_t us) const {
      if (startUs < 0) return 0;
      std::int64_t runUs = us - startUs;
      if (stallFromUs >= 0 && us >= stallFromUs) runUs -= std::min(us - stallFromUs, stallUs);
      const std::int64_t skipped = skipFromUs >= 0 && us >= skipFromUs ? skipFrames : 0;
      return std::min(handed, std::int64_t(double(runUs) * framesPerSecond / 1e6) + skipped);
    }
    // When frame k of its output is heard, on the program clock.
    double heardSeconds(std::int64_t k) const {
      double s = startUs / 1e6 + double(k) / framesPerSecond;
      if (stallFrame >= 0 && k >= stallFrame) s += stallUs / 1e6;
      if (skipFrame >= 0 && k >= skipFrame) s -= double(skipFrames) / framesPerSecond;
      return s;
    }
  };
  // Runs the device and the mixer on the rig's clock from its present time
  // for seconds, in steps of a millisecond.
  // The decoders of the rigs in also, when they play, are waited for too.
  void runDevice(Rig& r, SoundMixer& mixer, FakeDevice& d, double seconds,
                 std::vector<const Rig*> also = {}) {
    also.push_back(&r);
    mixer.setLatencySource([&](double handedSeconds) {
      return handedSeconds - double(d.playedAt(r.clock->nowUs())) / 48000;
    });
    const std::int64_t endUs = r.clock->nowUs() + std::int64_t(seconds * 1e6);
    std::vector<float> block(2 * FakeDevice::kPullFrames);
    for (std::int64_t us = r.clock->nowUs(); us < endUs; us += 1000) {
      r.clock->setUs(us);
      if (d.stallFromUs >= 0 && us >= d.stallFromUs && us < d.stallFromUs + d.stallUs) {
        if (d.stallFrame < 0) d.stallFrame = d.playedAt(us);
        continue;
      }
      if (d.startUs < 0) d.startUs = us;
      if (d.skipFromUs >= 0 && us >= d.skipFromUs && d.skipFrame < 0)
        d.skipFrame = d.playedAt(us - 1);
      while (d.handed - d.playedAt(us) < FakeDevice::kBufferFrames) {
        // The decoders keep ahead of the pulls.
        for (const Rig* each : also) {
          const TimeBase::Snapshot now = each->timeBase->snapshot();
          if (!now.playing || now.ended) continue;
          const auto ahead = std::llround((now.unwrappedSeconds + 0.4) * 48000);
          for (auto* t : each->tracks) QTRY_VERIFY(t->hasSamplesAt(ahead, now.serial));
        }
        mixer.mix(block.data(), FakeDevice::kPullFrames);
        d.handed += FakeDevice::kPullFrames;
        for (int i = 0; i < FakeDevice::kPullFrames; ++i) {
          d.left.push_back(block[2 * i]);
          d.right.push_back(block[2 * i + 1]);
        }
      }
    }
  }
  // Sound minus time base, in ms, for each beep of the flash movie (one on
  // every whole second of it) heard from fromSeconds on: the time base says
  // where the movie is when the beep is heard.
  static std::vector<std::pair<double, double>> beepOffsetsMs(const Rig& r, const FakeDevice& d,
                                                              double fromSeconds) {
    std::vector<std::pair<double, double>> offsets;  // heard at, offset
    for (const auto& beep : soundmedia::findBeeps(d.right)) {
      const double heard = d.heardSeconds(beep.frame);
      if (heard < fromSeconds) continue;
      const double movie = heard - r.playFromUs / 1e6 + r.fromSeconds;
      offsets.emplace_back(heard, (movie - std::round(movie)) * 1000);
    }
    return offsets;
  }
  static QString shown(const std::vector<std::pair<double, double>>& offsets) {
    QStringList list;
    for (const auto& [at, ms] : offsets)
      list << QStringLiteral("%1 ms at %2 s").arg(ms, 0, 'f', 2).arg(at, 0, 'f', 2);
    return list.join(QStringLiteral(", "));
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
    // A tone on the left, a beep on every whole second on the right.
    QVERIFY(soundmedia::generateFlashMovie(
        file("flash.mp4"), {.width = 64, .height = 36, .seconds = 3, .flashEverySeconds = 1}));
    auto flash = EditableMovie::open(file("flash.mp4"));
    auto flashes = EditableMovie::create(file("flashes"));
    QVERIFY(flash && flashes);
    QVERIFY(flashes->appendSegment(flashes->addSoundTrack(), *flash, 2, 0.0, 3.0, false, false));
    QVERIFY(flashes->save());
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
    SoundMixer mixer({&worker}, timeBase);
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
    SoundMixer mixer({&worker}, timeBase);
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
    SoundMixer mixer(r.tracks, r.timeBase);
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
    SoundMixer mixer(r.tracks, r.timeBase);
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
    SoundMixer mixer(r.tracks, r.timeBase);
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

  // A device whose clock runs 500 ppm fast or slow for 40 s: the sound stays
  // where the time base says, to a millisecond or two, with no jump (no
  // step, no silence) on the way: the speed follows the device.
  void followsADeviceClockOffTheProgramClock_data() {
    QTest::addColumn<double>("ppm");
    QTest::newRow("500 ppm fast") << 500.0;
    QTest::newRow("500 ppm slow") << -500.0;
  }
  void followsADeviceClockOffTheProgramClock() {
    QFETCH(double, ppm);
    Rig r;
    rig(r, "flashes", 0.0, true);
    if (QTest::currentTestFailed()) return;
    SoundMixer mixer(r.tracks, r.timeBase);
    r.timeBase->play();
    FakeDevice d;
    d.framesPerSecond = 48000 * (1 + ppm / 1e6);
    runDevice(r, mixer, d, 40);
    if (QTest::currentTestFailed()) return;
    const auto check = soundmedia::checkTone(d.left, 440, 480, std::int64_t(d.left.size()));
    QVERIFY2(check.discontinuities == 0,
             qPrintable(QStringLiteral("%1 discontinuities, the first at %2 s")
                            .arg(check.discontinuities)
                            .arg(check.at.empty() ? -1.0 : d.heardSeconds(check.at[0]))));
    QCOMPARE(soundmedia::longestSilence(d.left, 480, std::int64_t(d.left.size())), std::int64_t(0));
    const auto offsets = beepOffsetsMs(r, d, 0.5);
    QVERIFY2(offsets.size() >= 38, qPrintable(QString::number(offsets.size())));
    double worst = 0;
    for (const auto& [at, ms] : offsets) worst = std::max(worst, std::abs(ms));
    qInfo("sound minus time base at most %.2f ms", worst);
    // Within the scatter of what a device reports, never further.
    QVERIFY2(worst <= 3.0, qPrintable(shown(offsets)));
  }

  // The device stands still for 60 ms: what it plays next is 60 ms late. That
  // is made good at once, not by playing faster: the tone's pitch stays
  // within 0.5 % all through the 2 s after, but for the few cycles of one
  // crossfade, and the next beep is in its place.
  // The same when the device drops 60 ms it was handed: what it plays next
  // is 60 ms early, and the sound jumps back as well.
  void aStallIsMadeGoodAtOnceWithoutAPitchBend_data() {
    QTest::addColumn<bool>("skip");
    QTest::newRow("stall: late") << false;
    QTest::newRow("dropped sound: early") << true;
  }
  void aStallIsMadeGoodAtOnceWithoutAPitchBend() {
    QFETCH(bool, skip);
    Rig r;
    rig(r, "flashes", 0.0, true);
    if (QTest::currentTestFailed()) return;
    SoundMixer mixer(r.tracks, r.timeBase);
    r.timeBase->play();
    FakeDevice d;
    if (skip) {
      d.skipFromUs = 3'500'000;
      d.skipFrames = 2880;
    } else {
      d.stallFromUs = 3'500'000;
      d.stallUs = 60'000;
    }
    runDevice(r, mixer, d, 8);
    if (QTest::currentTestFailed()) return;
    const std::int64_t after = d.afterEvent();
    QVERIFY(after > 0);
    // Heard as one tone: the frames the device dropped are not heard.
    const std::int64_t end = std::int64_t(d.left.size());
    const std::int64_t before = skip ? d.skipFrame - 1 : end;
    for (const auto& [from, to] :
         {std::pair(std::int64_t(480), before), std::pair(after + 1, end)}) {
      if (from >= to) continue;
      const auto check = soundmedia::checkTone(d.left, 440, from, to);
      QVERIFY2(check.discontinuities == 0,
               qPrintable(QStringLiteral("%1 discontinuities, the first %2 ms after the event")
                              .arg(check.discontinuities)
                              .arg(check.at.empty() ? 0.0 : (check.at[0] - after) / 48.0)));
      QCOMPARE(soundmedia::longestSilence(d.left, from, to), std::int64_t(0));
    }
    // Cycle by cycle: upward zero crossings, placed between samples.
    std::vector<double> crossings;
    const std::int64_t to = after + 2 * 48000;
    for (std::int64_t k = after; k < to; ++k)
      if (d.left[k] < 0 && d.left[k + 1] >= 0)
        crossings.push_back(double(k) + d.left[k] / (d.left[k] - d.left[k + 1]));
    QVERIFY(crossings.size() > 800);
    const double cycle = 48000.0 / 440;
    int bent = 0;
    double worst = 0;
    for (size_t i = 1; i < crossings.size(); ++i) {
      const double change = std::abs((crossings[i] - crossings[i - 1]) / cycle - 1);
      if (change > 0.005) ++bent;
      worst = std::max(worst, change);
    }
    qInfo("%d cycles off by more than 0.5 %%, up to %.2f %%; beeps: %s", bent, worst * 100,
          qPrintable(shown(beepOffsetsMs(r, d, 0.5))));
    QVERIFY2(bent <= 3, qPrintable(QStringLiteral("%1 cycles off by more than 0.5 %, up to %2 %")
                                       .arg(bent)
                                       .arg(worst * 100)));
    // Before the event the beeps are in place; from less than half a second
    // after it they are again.
    const double eventSeconds = d.heardSeconds(after);
    const auto offsets = beepOffsetsMs(r, d, 0.5);
    int later = 0;
    for (const auto& [at, ms] : offsets) {
      if (at > eventSeconds - 0.1 && at < eventSeconds + 0.4) continue;
      later += at > eventSeconds;
      QVERIFY2(std::abs(ms) <= 2.0, qPrintable(shown(offsets)));
    }
    QVERIFY2(later >= 3, qPrintable(shown(offsets)));
  }

  // Two players with the same 0.6 tone at the same place, on one clock, come
  // out as one stream: in phase, so summed to 1.2 and turned down to full
  // scale, not cut, whether the second joins with the first or while the
  // stream plays; and a position write of one moves its sound only.
  void playersMixInPhaseWithoutClipping_data() {
    QTest::addColumn<qint64>("joinUs");  // when the second player joins
    QTest::newRow("together") << qint64(0);
    QTest::newRow("the second while the first plays") << qint64(1'000'000);
  }
  void playersMixInPhaseWithoutClipping() {
    QFETCH(qint64, joinUs);
    Rig a, b;
    b.clock = a.clock;
    b.timeBase = std::make_shared<TimeBase>(a.clock);
    rig(a, "one", 0.5, false);
    rig(b, "one", 0.5 + joinUs / 1e6, false);
    if (QTest::currentTestFailed()) return;
    SoundMixer mixer;
    mixer.addSource(a.tracks, a.timeBase);
    a.timeBase->play();
    FakeDevice d;
    runDevice(a, mixer, d, joinUs / 1e6);
    if (QTest::currentTestFailed()) return;
    a.clock->setUs(joinUs);
    mixer.addSource(b.tracks, b.timeBase);
    b.timeBase->play();
    const std::int64_t joined = std::int64_t(d.left.size());
    runDevice(a, mixer, d, 1.5, {&b});
    if (QTest::currentTestFailed()) return;
    // From what is heard of both, after the limiter's first tenth of a second.
    const std::int64_t from = joined + FakeDevice::kBufferFrames + 4800;
    const std::int64_t to = std::int64_t(d.left.size());
    QVERIFY(to - from > 24000);
    float top = 0, low = 1;
    for (std::int64_t k = from; k < to; k += 480) {  // each 10 ms
      float peak = 0;
      for (std::int64_t i = k; i < std::min(to, k + 480); ++i)
        peak = std::max(peak, std::abs(d.left[i]));
      top = std::max(top, peak);
      low = std::min(low, peak);
    }
    QVERIFY2(top <= 1.0f && low > 0.97f,
             qPrintable(QStringLiteral("peaks %1 to %2").arg(low).arg(top)));
    const double harmonics =
        soundmedia::powerAt(d.left, 1320, from, to) + soundmedia::powerAt(d.left, 2200, from, to);
    QVERIFY2(harmonics < 1e-5 * soundmedia::powerAt(d.left, 440, from, to),
             qPrintable(QString::number(harmonics)));

    // The second player's position is written half a cycle of the tone on:
    // the two cancel, as they do only when that write moved its sound alone
    // and placed it to the sample.
    const double halfCycle = 0.5 / 440;
    b.serial = b.timeBase->setPosition(b.timeBase->position() + halfCycle, nullptr);
    const double written = b.timeBase->position();
    for (auto* t : b.tracks) {
      t->request(b.serial, written, false);
      QTRY_VERIFY(t->hasSamplesAt(std::llround((written + 0.3) * 48000), b.serial));
    }
    const std::int64_t moved = std::int64_t(d.left.size());
    runDevice(a, mixer, d, 1.0, {&b});
    if (QTest::currentTestFailed()) return;
    float rest = 0;
    for (std::int64_t k = moved + FakeDevice::kBufferFrames + 4800; k < std::int64_t(d.left.size());
         ++k)
      rest = std::max(rest, std::abs(d.left[k]));
    QVERIFY2(rest < 0.1f, qPrintable(QString::number(rest)));
  }
};

QTEST_MAIN(tst_SoundMixer)
#include "tst_SoundMixer.moc"
