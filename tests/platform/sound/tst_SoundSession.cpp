// Every player with sound feeds the program's one sound stream: two players
// with sound start one output, pulled as one stream in which their tones are
// in phase and turned down to full scale rather than cut; the output is let
// go with the last player. When the output cannot start, no sound track is
// decoded for nobody. A stand-in for the device pulls the stream.
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

#include "platform/media/EditableMovie.h"
#include "platform/media/MoviePlayer.h"
#include "platform/sound/SoundMixer.h"
#include "platform/sound/SoundSession.h"
#include "support/SoundMedia.h"

using namespace media;

class tst_SoundSession : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;
  QString file(const QString& name) const { return dir_.filePath(name); }

  // Threads of this process now.
  static int threads() { return int(QDir(QStringLiteral("/proc/self/task")).count()) - 2; }

  std::unique_ptr<MoviePlayer> player(const std::shared_ptr<platform::Clock>& clock) {
    auto p = std::make_unique<MoviePlayer>(nullptr, clock);
    p->resize(64, 36);
    p->setMovie(Movie::open(file("one")));
    p->setPosition(1.0);
    return p;
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    // A movie of one sound track: a 0.6 tone, and no picture to decode.
    QVERIFY(soundmedia::generateToneMovie(file("loud.mp4"), 6, 440, 0.6));
    auto loud = EditableMovie::open(file("loud.mp4"));
    auto one = EditableMovie::create(file("one"));
    QVERIFY(loud && one);
    QVERIFY(one->appendSegment(one->addSoundTrack(), *loud, 2, 0.0, 6.0, false, false));
    QVERIFY(one->save());
    MoviePlayer::setSoundEnabledForAll(true);
  }
  void cleanupTestCase() {
    MoviePlayer::setSoundEnabledForAll(false);
    SoundSession::setOutputStarter({});
  }

  void twoPlayersAreOneStreamInPhase() {
    int started = 0;
    SoundMixer* pulled = nullptr;
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> output = alive;
    SoundSession::setOutputStarter([&](SoundMixer& mixer) -> std::shared_ptr<void> {
      ++started;
      pulled = &mixer;
      return std::exchange(alive, nullptr);
    });
    auto clock = std::make_shared<platform::ManualClock>();
    auto first = player(clock);
    auto second = player(clock);
    QCOMPARE(started, 1);
    QVERIFY(pulled);
    first->play();
    second->play();
    QTest::qWait(300);  // the tracks decode ahead
    std::vector<float> heard;
    std::vector<float> block(2 * 960);
    for (int pull = 0; pull < 50; ++pull) {
      clock->setUs(pull * 20000);
      pulled->mix(block.data(), 960);
      for (int i = 0; i < 960; ++i) heard.push_back(block[2 * i]);
      QTest::qWait(1);
    }
    float top = 0, low = 1;
    for (size_t k = 4800; k < heard.size(); k += 480) {  // each 10 ms after the first 100
      float peak = 0;
      for (size_t i = k; i < k + 480; ++i) peak = std::max(peak, std::abs(heard[i]));
      top = std::max(top, peak);
      low = std::min(low, peak);
    }
    QVERIFY2(top <= 1.0f && low > 0.97f,
             qPrintable(QStringLiteral("peaks %1 to %2").arg(low).arg(top)));
    first.reset();
    QVERIFY(!output.expired());
    second.reset();
    QVERIFY(output.expired());
    QVERIFY(!SoundSession::current());
    SoundSession::setOutputStarter({});
  }

  // Once the players' sound is set up and decoding would have begun, the
  // process runs no more threads than it did before.
  void aFailedStartDecodesNothing() {
    SoundSession::setOutputStarter([](SoundMixer&) { return std::shared_ptr<void>(); });
    auto clock = std::make_shared<platform::ManualClock>();
    const int before = threads();
    auto first = player(clock);
    auto second = player(clock);
    first->play();
    second->play();
    QTest::qWait(300);
    QCOMPARE(threads(), before);
    QVERIFY(!SoundSession::current());
    SoundSession::setOutputStarter({});
  }
};

QTEST_MAIN(tst_SoundSession)
#include "tst_SoundSession.moc"
