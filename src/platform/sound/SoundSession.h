// The program's one sound stream: one mixer and the output that plays it,
// shared by every player with sound, so that all of a presentation's sound
// tracks are mixed once, through one limiter and one clock following, and
// the sound server holds one stream whatever the number of displays. Made
// when the first player's tracks join and let go when the last leaves. When
// the output cannot start there is no session: the players then decode no
// sound for nobody.
// GUI thread only (the mixer it holds is pulled on the output's thread).
#pragma once

#include <functional>
#include <memory>

namespace media {

class SoundMixer;

class SoundSession {
 public:
  // Starts what plays mixer (pulling it on a thread of its own) and returns
  // what keeps it playing, or null when it cannot start.
  using OutputStarter = std::function<std::shared_ptr<void>(SoundMixer& mixer)>;

  // The session playing now, or a new one with its output started; null
  // when no output can be started.
  static std::shared_ptr<SoundSession> acquire();
  // The session playing now, if any (tests, measurements).
  static std::shared_ptr<SoundSession> current();
  // What starts the output of the next session; null restores the sound
  // device (tests stand in for the device).
  static void setOutputStarter(OutputStarter starter);

  ~SoundSession();
  SoundMixer& mixer() { return *mixer_; }

 private:
  SoundSession() = default;

  std::unique_ptr<SoundMixer> mixer_;
  std::shared_ptr<void> output_;  // let go before the mixer it pulls
};

}  // namespace media
