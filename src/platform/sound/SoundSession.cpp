/*
 * Shares one mixer and its started output among every caller through a weak pointer, so a session
 * lives only while some caller holds it; acquire() returns the live one or builds a mixer and
 * starts its output with the test starter, or else the sound device.
 */
#include "platform/sound/SoundSession.h"

#include "platform/sound/SoundMixer.h"
#include "platform/sound/SoundOutput.h"
#include "platform/sound/SoundTrackWorker.h"

namespace media {

namespace {
// GUI thread only, as the sessions are.
std::weak_ptr<SoundSession> playing;
SoundSession::OutputStarter starter;

std::shared_ptr<void> startDevice(SoundMixer& mixer) {
  // The unique_ptr converts to shared_ptr<void> and keeps SoundOutput's own deleter; null when no
  // server answers.
  return SoundOutput::start(&mixer);
}
}  // namespace

std::shared_ptr<SoundSession> SoundSession::acquire() {
  if (auto session = playing.lock()) return session;
  std::shared_ptr<SoundSession> session(new SoundSession);
  session->mixer_ = std::make_unique<SoundMixer>();
  session->output_ = starter ? starter(*session->mixer_) : startDevice(*session->mixer_);
  // A failed session is never stored in playing, so the next acquire() tries to start an output
  // again.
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
