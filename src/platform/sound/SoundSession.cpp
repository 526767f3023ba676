#include "platform/sound/SoundSession.h"

#include <QAudioDevice>
#include <QMediaDevices>

#include "platform/sound/SoundMixer.h"
#include "platform/sound/SoundOutput.h"
#include "platform/sound/SoundTrackWorker.h"

namespace media {

namespace {
// GUI thread only, as the sessions are.
std::weak_ptr<SoundSession> playing;
SoundSession::OutputStarter starter;

std::shared_ptr<void> startDevice(SoundMixer& mixer) {
  const QAudioDevice device = QMediaDevices::defaultAudioOutput();
  if (device.isNull()) return nullptr;
  QAudioFormat format;
  format.setSampleRate(SoundTrackWorker::kRate);
  format.setChannelCount(SoundTrackWorker::kChannels);
  format.setSampleFormat(QAudioFormat::Float);
  if (!device.isFormatSupported(format)) format.setSampleFormat(QAudioFormat::Int16);
  if (!device.isFormatSupported(format)) return nullptr;
  mixer.setSampleFormat(format.sampleFormat());
  // Unbuffered: what the device reads is what it plays, which the measured
  // latency counts on.
  mixer.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  return SoundOutput::start(device, format, &mixer);
}
}  // namespace

std::shared_ptr<SoundSession> SoundSession::acquire() {
  if (auto session = playing.lock()) return session;
  std::shared_ptr<SoundSession> session(new SoundSession);
  session->mixer_ = std::make_unique<SoundMixer>();
  session->output_ = starter ? starter(*session->mixer_) : startDevice(*session->mixer_);
  if (!session->output_) return nullptr;
  playing = session;
  return session;
}

std::shared_ptr<SoundSession> SoundSession::current() {
  return playing.lock();
}

void SoundSession::setOutputStarter(OutputStarter outputStarter) {
  starter = std::move(outputStarter);
}

SoundSession::~SoundSession() {
  output_.reset();  // stops the pulls first
}

}  // namespace media
