// Sound reaches the sound device: a movie with a 440 Hz tone is played and
// the device's output is recorded back (a private PulseAudio null sink and its
// monitor, set up by scripts/with-pulse.sh, recorded with parecord).
#include <QAudioDevice>
#include <QMediaDevices>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <csignal>

#include "platform/media/MoviePlayer.h"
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

 private slots:
  void initTestCase() {
    if (!qEnvironmentVariableIsSet("PLENOVA_EXPECT_SOUND_DEVICE"))
      QSKIP("needs the private sound server of scripts/with-pulse.sh");
    // The sound server's devices are listed once the connection to it is up.
    QTRY_VERIFY_WITH_TIMEOUT(!QMediaDevices::defaultAudioOutput().isNull(), 5000);
    QVERIFY(testmedia::generate(dir_.filePath("tone.mp4"), {.width = 160,
                                                            .height = 90,
                                                            .fps = 10,
                                                            .seconds = 4,
                                                            .keyframeIntervalSeconds = 1,
                                                            .sound = true}));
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
};

QTEST_MAIN(tst_SoundOutput)
#include "tst_SoundOutput.moc"
