// The sound device of one playing movie: a QAudioSink that pulls a SoundMixer
// on a thread of its own, so that a busy GUI thread never leaves it dry, and
// that tells the mixer how long what it hands over takes to be heard,
// measured while it plays: the sound queued in the device and in the sound
// server, from the seconds handed over and the seconds the device says it has
// played.
// Constructor and destructor: GUI thread.
#pragma once

#include <QAudioDevice>
#include <QAudioFormat>
#include <QThread>
#include <memory>

class QAudioSink;

namespace media {

class SoundMixer;

class SoundOutput {
 public:
  // Starts pulling mixer (which must outlive the output); null when the
  // device cannot be opened.
  static std::unique_ptr<SoundOutput> start(const QAudioDevice& device, const QAudioFormat& format,
                                            SoundMixer* mixer);
  ~SoundOutput();

 private:
  SoundOutput() = default;

  QThread thread_;
  QObject* anchor_ = nullptr;   // lives on thread_: work for it is queued there
  QAudioSink* sink_ = nullptr;  // created, used and deleted on thread_ only
};

}  // namespace media
