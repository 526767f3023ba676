// Sound reaches the sound device as a listener would want it: a movie is
// played and the device's output is recorded back (a private PulseAudio null
// sink and its monitor, set up by scripts/with-pulse.sh, recorded with
// parecord or parec). A tone is heard, and not when stopped; a steady tone
// stays one continuous stream; a beep comes with the flash of its frame; a
// tone continuous across the loop seam stays so; the sound comes back by
// itself after the sound server restarts.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <csignal>

#include "platform/media/MoviePlayer.h"
#include "support/SoundMedia.h"
#include "support/TestMedia.h"

using media::MoviePlayer;

namespace {

// Power of one frequency in mono 16-bit samples (Goertzel), per sample.
double powerAt(const QList<double>& samples, double hz, int rate) {
  const double k = 2.0 * std::cos(2.0 * M_PI * hz / rate);
  double s1 = 0, s2 = 0;
  for (double x : samples) {
    const double s0 = x + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return (s1 * s1 + s2 * s2 - k * s1 * s2) / samples.size();
}

}  // namespace

class tst_SoundOutput : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;

  // Records at least the given time of the sink's output (the recorder may
  // take a while to start), as mono samples at 48 kHz.
  QList<double> record(int ms) {
    const QString path = dir_.filePath(QStringLiteral("recorded.raw"));
    QFile::remove(path);
    QProcess rec;
    rec.start(QStringLiteral("parecord"),
              {QStringLiteral("--device=plenova_null.monitor"), QStringLiteral("--raw"),
               QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
               QStringLiteral("--channels=1"), path});
    if (!rec.waitForStarted(5000)) return {};
    const qint64 wantedBytes = qint64(ms) * 48 * 2;
    QDeadlineTimer deadline(10000);
    while (QFileInfo(path).size() < wantedBytes && !deadline.hasExpired()) QTest::qWait(20);
    ::kill(static_cast<pid_t>(rec.processId()), SIGINT);  // parecord ends its file on SIGINT
    rec.waitForFinished(5000);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    QList<double> samples;
    const auto* data = reinterpret_cast<const qint16*>(bytes.constData());
    for (qsizetype i = 0; i < bytes.size() / 2; ++i) samples << data[i];
    return samples;
  }

  // Runs a program to its end; true when it succeeds.
  static bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
  }

  // The first frame of a recording from which 10 ms hold the tone at a
  // tenth of the level played (0.5) or more; -1 when none do.
  static std::int64_t firstTone(const std::vector<float>& x) {
    constexpr int kWindow = 480;
    const double least = 0.05 * 0.05 * kWindow / 4;  // a sine's power at its frequency, per sample
    for (std::int64_t from = 0; from + kWindow <= std::int64_t(x.size()); from += kWindow)
      if (soundmedia::powerAt(x, 440, from, from + kWindow) > least) return from;
    return -1;
  }

  // The flash movie played while its picture is read back every millisecond
  // and the sink recorded: flash and beep times on the same steady clock.
  struct FlashRun {
    std::vector<double> flashSeconds;  // when a white picture was first taken
    soundmedia::MonitorRecorder recorder;
  };
  void playFlashes(FlashRun& run, double seconds) {
    MoviePlayer::setSoundEnabledForAll(true);
    MoviePlayer player;
    soundmedia::playLooping(player, dir_.filePath("flash.mp4"), {160, 90});
    // The null sink renders its first block of 2 s at once before it takes
    // our sound: the stream starts after it.
    QTest::qWait(3000);
    QVERIFY(run.recorder.start());
    soundmedia::FlashWatch watch(player);
    QTRY_VERIFY_WITH_TIMEOUT(run.recorder.frames() > seconds * soundmedia::kRate, 30000);
    run.flashSeconds = watch.flashSeconds();
    run.recorder.stop();
  }

 private slots:
  void initTestCase() {
    if (!qEnvironmentVariableIsSet("PLENOVA_EXPECT_SOUND_DEVICE"))
      QSKIP("needs the private sound server of scripts/with-pulse.sh");
    QTRY_VERIFY_WITH_TIMEOUT(run(QStringLiteral("pactl"), {QStringLiteral("info")}), 5000);
    QVERIFY(testmedia::generate(dir_.filePath("tone.mp4"), {.width = 160,
                                                            .height = 90,
                                                            .fps = 10,
                                                            .seconds = 4,
                                                            .keyframeIntervalSeconds = 1,
                                                            .sound = true}));
    QVERIFY(soundmedia::generateToneMovie(dir_.filePath("steady.mp4"), 12, 440, 0.5));
    // Loops of 3 s, a flash every second; 440 Hz makes whole cycles per loop.
    QVERIFY(soundmedia::generateFlashMovie(
        dir_.filePath("flash.mp4"),
        {.width = 160, .height = 90, .seconds = 3, .flashEverySeconds = 1}));
  }

  void theToneIsHeardWhilePlayingAndNotWhenStopped() {
    MoviePlayer::setSoundEnabledForAll(true);
    MoviePlayer player;
    player.resize(160, 90);
    player.setMovie(media::Movie::open(dir_.filePath("tone.mp4")));
    player.setLooping(true);
    player.play();
    QTest::qWait(500);
    const QList<double> playing = record(1000);
    QVERIFY2(playing.size() >= 48000, qPrintable(QString::number(playing.size())));
    const double tone = powerAt(playing, 440, 48000);
    const double elsewhere = powerAt(playing, 1000, 48000);
    QVERIFY2(tone > 1e5 && tone > 100 * elsewhere,
             qPrintable(QStringLiteral("440 Hz %1, 1 kHz %2").arg(tone).arg(elsewhere)));

    player.stop();
    QTest::qWait(500);
    const QList<double> stopped = record(500);
    QVERIFY(!stopped.isEmpty());
    QVERIFY2(powerAt(stopped, 440, 48000) < tone / 1000,
             qPrintable(QStringLiteral("still %1 at 440 Hz").arg(powerAt(stopped, 440, 48000))));
  }

  void aSteadyToneHasNoDiscontinuity() {
    MoviePlayer::setSoundEnabledForAll(true);
    MoviePlayer player;
    soundmedia::playLooping(player, dir_.filePath("steady.mp4"), {160, 90});
    QTest::qWait(3000);  // past the start, as in playFlashes()
    soundmedia::MonitorRecorder recorder;
    QVERIFY(recorder.start());
    QTRY_VERIFY_WITH_TIMEOUT(recorder.frames() > 8 * soundmedia::kRate, 20000);
    recorder.stop();
    const auto& left = recorder.left();
    // The recording starts wherever the sink is: skip its first 10 ms.
    const auto check = soundmedia::checkTone(left, 440, 480, std::int64_t(left.size()));
    QVERIFY2(check.discontinuities == 0,
             qPrintable(QStringLiteral("%1 discontinuities in %2 s, largest step %3, at %4 s")
                            .arg(check.discontinuities)
                            .arg(left.size() / 48000.0)
                            .arg(check.largestStep)
                            .arg(check.at.empty() ? -1.0 : check.at[0] / 48000.0)));
    QCOMPARE(soundmedia::longestSilence(left, 480, std::int64_t(left.size())), std::int64_t(0));
  }

  // A sound server that goes away (killed) and is started again, or a device
  // that goes away and comes back, is found again by itself: the tone is
  // heard again within 5 s of its return, and stays.
  void theSoundComesBackAfterTheServerRestarts_data() {
    QTest::addColumn<QStringList>("away");  // a program and its arguments
    QTest::addColumn<QStringList>("back");
    const QString pulse =
        qEnvironmentVariable("PLENOVA_SOURCE_DIR") + QStringLiteral("/scripts/with-pulse.sh");
    QTest::newRow("the sound server restarts") << QStringList{pulse, QStringLiteral("--kill")}
                                               << QStringList{pulse, QStringLiteral("--start")};
    QTest::newRow("the device goes away and comes back")
        << QStringList{"pactl", "unload-module", "module-null-sink"}
        << QStringList{"pactl", "load-module", "module-null-sink", "sink_name=plenova_null"};
  }
  void theSoundComesBackAfterTheServerRestarts() {
    QFETCH(QStringList, away);
    QFETCH(QStringList, back);
    MoviePlayer::setSoundEnabledForAll(true);
    MoviePlayer player;
    soundmedia::playLooping(player, dir_.filePath("steady.mp4"), {160, 90});
    QTest::qWait(3000);
    {
      soundmedia::MonitorRecorder before;
      QVERIFY(before.start());
      QTRY_VERIFY_WITH_TIMEOUT(before.frames() > soundmedia::kRate, 10000);
      before.stop();
      QVERIFY2(firstTone(before.left()) >= 0, "no tone before the restart");
    }
    QVERIFY(run(away.first(), away.mid(1)));
    QTest::qWait(1500);  // long enough for the output to find nothing to play on
    QVERIFY(run(back.first(), back.mid(1)));
    const double backSeconds = soundmedia::steadySeconds();
    soundmedia::MonitorRecorder after;
    QVERIFY(after.start());
    QTRY_VERIFY_WITH_TIMEOUT(after.frames() > 7 * soundmedia::kRate, 20000);
    after.stop();
    const auto& left = after.left();
    const std::int64_t heard = firstTone(left);
    QVERIFY2(heard >= 0, qPrintable(QStringLiteral("no tone in %1 s after it came back")
                                        .arg(left.size() / double(soundmedia::kRate))));
    const double afterSeconds = after.arrivalSeconds(heard) - backSeconds;
    qInfo("heard again %.2f s after it came back", afterSeconds);
    QVERIFY2(afterSeconds <= 5,
             qPrintable(QStringLiteral("heard %1 s after it came back").arg(afterSeconds)));
    // Past the window where it began, on to the end: no gap.
    const std::int64_t end = std::int64_t(left.size());
    const std::int64_t gap = soundmedia::longestSilence(left, heard + 480, end);
    QVERIFY2(
        heard + 480 < end - soundmedia::kRate && gap == 0,
        qPrintable(QStringLiteral("%1 ms of silence after the sound came back, at %2 s of %3 s")
                       .arg(gap / 48.0)
                       .arg(heard / double(soundmedia::kRate))
                       .arg(end / double(soundmedia::kRate))));
  }

  void aBeepIsHeardWithItsFlash() {
    FlashRun run;
    playFlashes(run, 6.5);
    const auto beeps = soundmedia::findBeeps(run.recorder.right());
    QVERIFY2(beeps.size() >= 5, qPrintable(QString::number(beeps.size())));
    QVERIFY2(run.flashSeconds.size() >= 5, qPrintable(QString::number(run.flashSeconds.size())));
    const std::vector<double> offsets = soundmedia::beepOffsetsMs(run.recorder, run.flashSeconds);
    QStringList shown;
    for (double ms : offsets) shown << QString::number(ms, 'f', 1);
    QVERIFY(offsets.size() >= 5);
    const double meanMs = soundmedia::spreadOf(offsets).mean;
    QVERIFY2(std::abs(meanMs) <= 20,
             qPrintable(QStringLiteral("sound minus picture %1 ms on average (%2)")
                            .arg(meanMs)
                            .arg(shown.join(QStringLiteral(", ")))));
  }

  void theLoopSeamIsSeamless() {
    FlashRun run;
    playFlashes(run, 7);
    // The first flash of the movie lasts two frames: its beep marks the seam.
    const auto beeps = soundmedia::findBeeps(run.recorder.right());
    const auto& left = run.recorder.left();
    int seams = 0;
    for (const auto& beep : beeps) {
      if (beep.lengthFrames < 48000 * 3 / 60) continue;
      ++seams;
      const std::int64_t from = beep.frame - 2400, to = beep.frame + 2400;  // 50 ms each side
      const auto check = soundmedia::checkTone(left, 440, from, to);
      const auto silence = soundmedia::longestSilence(left, from, to);
      QVERIFY2(check.discontinuities == 0 && silence == 0,
               qPrintable(QStringLiteral("seam %1: %2 ms of silence, largest step %3")
                              .arg(seams)
                              .arg(silence / 48.0)
                              .arg(check.largestStep)));
    }
    QVERIFY2(seams >= 2, qPrintable(QString::number(seams)));
  }
};

QTEST_MAIN(tst_SoundOutput)
#include "tst_SoundOutput.moc"
