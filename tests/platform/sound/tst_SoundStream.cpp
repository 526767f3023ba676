// Two players with the same 0.6 tone, as two switched-on displays of one
// presentation, are heard from the sound server as one stream: it holds one
// stream of ours, and on a float sink the sum is in phase and at most full
// scale (0.6 + 0.6 turned down, not 1.2, not two streams milliseconds apart
// that cancel). A private PulseAudio server (scripts/with-pulse.sh) with a
// float null sink of our own, recorded back with parec. And when the sound
// server has gone, so that no output can start, no sound track is decoded
// for nobody.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <cmath>

#include "platform/media/EditableMovie.h"
#include "platform/media/MoviePlayer.h"
#include "support/SoundMedia.h"

using media::MoviePlayer;

namespace {

// The steady clock, held still while the players are set going, so that
// their time bases agree to the microsecond as a server's sync has them.
class HeldClock final : public platform::Clock {
 public:
  std::int64_t nowUs() const override {
    return held_.load() >= 0 ? held_.load() : steadyUs() - offsetUs_.load();
  }
  void hold() { held_.store(nowUs()); }
  void release() {
    offsetUs_.store(steadyUs() - held_.load());
    held_.store(-1);
  }

 private:
  static std::int64_t steadyUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  std::atomic<std::int64_t> held_{-1};
  std::atomic<std::int64_t> offsetUs_{0};
};

QString pactl(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("pactl"), args);
  p.waitForFinished(5000);
  return QString::fromLocal8Bit(p.readAllStandardOutput());
}

}  // namespace

class tst_SoundStream : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;

 private slots:
  void initTestCase() {
    if (!qEnvironmentVariableIsSet("PLENOVA_EXPECT_SOUND_DEVICE"))
      QSKIP("needs the private sound server of scripts/with-pulse.sh");
    QVERIFY(soundmedia::generateToneMovie(dir_.filePath("tone.mp4"), 12, 440, 0.6));
    pactl({"load-module", "module-null-sink", "sink_name=plenova_float", "format=float32le",
           "rate=48000", "channels=2"});
    pactl({"set-default-sink", "plenova_float"});
    QTRY_COMPARE_WITH_TIMEOUT(pactl({"get-default-sink"}).trimmed(),
                              QStringLiteral("plenova_float"), 5000);
  }

  void twoDisplaysAreOneStreamWithinFullScale() {
    MoviePlayer::setSoundEnabledForAll(true);
    auto clock = std::make_shared<HeldClock>();
    MoviePlayer first(nullptr, clock), second(nullptr, clock);
    clock->hold();
    for (MoviePlayer* p : {&first, &second}) {
      p->resize(64, 36);
      p->setMovie(media::Movie::open(dir_.filePath("tone.mp4")));
      p->setLooping(true);
      p->setPosition(0.5);
      p->play();
    }
    clock->release();
    QTest::qWait(2500);
    const QStringList streams =
        pactl({"list", "short", "sink-inputs"}).split('\n', Qt::SkipEmptyParts);
    QVERIFY2(streams.size() == 1, qPrintable(streams.join(QStringLiteral("; "))));

    const QString path = dir_.filePath(QStringLiteral("heard.raw"));
    QProcess rec;
    rec.setStandardOutputFile(path);
    rec.start(QStringLiteral("parec"),
              {QStringLiteral("--device=plenova_float.monitor"), QStringLiteral("--raw"),
               QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"),
               QStringLiteral("--channels=2")});
    QVERIFY(rec.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 2 * 48000 * 8, 10000);
    rec.terminate();
    rec.waitForFinished(5000);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const auto* x = reinterpret_cast<const float*>(bytes.constData());
    const qsizetype values = bytes.size() / 4;
    // Each 10 ms from the first 50 ms of the recording on.
    float top = 0, low = 2;
    for (qsizetype k = 2 * 2400; k + 960 <= values; k += 960) {
      float peak = 0;
      for (qsizetype i = k; i < k + 960; ++i) peak = std::max(peak, std::abs(x[i]));
      top = std::max(top, peak);
      low = std::min(low, peak);
    }
    qInfo("%lld samples, peaks of 10 ms from %.4f to %.4f", values / 2, low, top);
    QVERIFY2(top <= 1.0f && low > 0.9f,
             qPrintable(QStringLiteral("peaks %1 to %2").arg(low).arg(top)));
    MoviePlayer::setSoundEnabledForAll(false);
  }

  // Last: the sound server is ended. A movie of one sound track (no picture
  // to decode): once its sound would have been decoding, the process runs
  // no more threads than before.
  void noServerNoDecoding() {
    auto src = media::EditableMovie::open(dir_.filePath("tone.mp4"));
    auto one = media::EditableMovie::create(dir_.filePath("one"));
    QVERIFY(src && one);
    QVERIFY(one->appendSegment(one->addSoundTrack(), *src, 2, 0.0, 6.0, false, false));
    QVERIFY(one->save());
    QCOMPARE(QProcess::execute(QStringLiteral("pulseaudio"), {QStringLiteral("--kill")}), 0);
    QTest::qWait(1000);
    const auto threads = [] { return QDir(QStringLiteral("/proc/self/task")).count() - 2; };
    MoviePlayer::setSoundEnabledForAll(true);
    const auto before = threads();
    {
      MoviePlayer player;
      player.setMovie(media::Movie::open(dir_.filePath("one")));
      player.play();
      QTest::qWait(500);
      QCOMPARE(threads(), before);
    }
    MoviePlayer::setSoundEnabledForAll(false);
  }
};

QTEST_MAIN(tst_SoundStream)
#include "tst_SoundStream.moc"
