#include "platform/sound/SoundOutput.h"

#include <QAudioSink>

#include "platform/sound/SoundMixer.h"

namespace media {

namespace {
// The device keeps this much sound queued: enough that the pulling thread
// may be held up by a loaded machine (four busy loops beside it) without a
// gap; at 120 ms it ran dry now and then. What it adds to the latency is
// measured and made good by the mixer.
constexpr int kBufferMs = 200;
}  // namespace

std::unique_ptr<SoundOutput> SoundOutput::start(const QAudioDevice& device,
                                                const QAudioFormat& format, SoundMixer* mixer) {
  std::unique_ptr<SoundOutput> output(new SoundOutput);
  output->thread_.setObjectName(QStringLiteral("sound output"));
  output->thread_.start();
  output->anchor_ = new QObject;
  output->anchor_->moveToThread(&output->thread_);
  bool started = false;
  SoundOutput* self = output.get();
  QMetaObject::invokeMethod(
      output->anchor_,
      [&] {
        auto* sink = new QAudioSink(device, format);
        sink->setBufferSize(format.bytesForDuration(kBufferMs * 1000));
        self->sink_ = sink;
        // Called by the mixer on this thread, from within the sink's pull.
        mixer->setLatencySource([sink](double handedSeconds) {
          const qint64 playedUs = sink->processedUSecs();
          return playedUs > 0 ? handedSeconds - playedUs / 1e6 : -1.0;
        });
        sink->start(mixer);
        started = sink->error() == QAudio::NoError && sink->state() != QAudio::StoppedState;
      },
      Qt::BlockingQueuedConnection);
  if (!started) {
    mixer->setLatencySource({});  // the sink it asks goes with the output
    return nullptr;
  }
  return output;
}

SoundOutput::~SoundOutput() {
  if (anchor_) {
    QMetaObject::invokeMethod(
        anchor_,
        [this] {
          if (sink_) sink_->stop();
          delete sink_;
          sink_ = nullptr;
          delete anchor_;
        },
        Qt::BlockingQueuedConnection);
  }
  thread_.quit();
  thread_.wait();
}

}  // namespace media
