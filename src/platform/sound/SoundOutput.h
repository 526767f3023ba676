// The device end of the program's one sound stream: a playback stream to the sound
// server (PulseAudio, or PipeWire through the same interface) that keeps
// about 200 ms queued in the server and is filled from the server's own
// requests by pulling a SoundMixer, on a thread of its own (libpulse's
// threaded main loop, named "sound output", raised to a real-time or higher
// scheduling priority where the system grants it), so that neither a busy GUI
// thread nor a loaded machine leaves it dry. It tells the mixer how long what
// it hands over takes to be heard, as the server measures it: the sound queued
// in the stream and in the device.
// A server that goes away or restarts, or a device that vanishes, ends the
// stream; the output then connects again by itself every half second, from a
// timer of its own thread, and goes on pulling the same mixer.
// start() and the destructor: any one thread but the sound thread (the GUI
// thread); mix() and the latency source are called on the sound thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

struct pa_context;
struct pa_mainloop_api;
struct pa_stream;
struct pa_threaded_mainloop;
struct pa_time_event;
struct timeval;

namespace media {

class SoundMixer;

class SoundOutput {
 public:
  // Starts pulling mixer (which must outlive the output); null when there is
  // no sound server to be had: the picture then plays without sound.
  static std::unique_ptr<SoundOutput> start(SoundMixer* mixer);
  // Stops pulling before it returns.
  ~SoundOutput();

  SoundOutput(const SoundOutput&) = delete;
  SoundOutput& operator=(const SoundOutput&) = delete;

 private:
  explicit SoundOutput(SoundMixer* mixer);

  // All below run on the sound thread, or with its lock held.
  void connectContext();
  void openStream();
  void dropStream();
  void dropContext();
  void retryLater();
  void halt();
  double secondsUntilHeard() const;

  static void contextStateChanged(pa_context* context, void* self);
  static void streamStateChanged(pa_stream* stream, void* self);
  static void writeRequested(pa_stream* stream, std::size_t bytes, void* self);
  static void retryNow(pa_mainloop_api* api, pa_time_event* event, const timeval* when, void* self);
  static void connectTimedOut(pa_mainloop_api* api, pa_time_event* event, const timeval* when,
                              void* self);
  static void raisePriority(pa_mainloop_api* api, void* self);
  static void haltAllAtExit();

  SoundMixer* mixer_;  // cleared when the output stops pulling
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;  // always one after start(), connected or not
  pa_stream* stream_ = nullptr;    // while the context holds one
  pa_time_event* retry_ = nullptr;
  pa_time_event* connectTimeout_ = nullptr;
  bool connectTimedOut_ = false;  // start() gave up waiting for the server
  bool halted_ = false;           // the sound thread has stopped for good
  std::vector<float> scratch_;    // what one request is mixed into
};

}  // namespace media
