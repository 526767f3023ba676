#include "platform/sound/SoundOutput.h"

#include <pulse/pulseaudio.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/sound/SoundMixer.h"
#include "platform/sound/SoundTrackWorker.h"

namespace media {

namespace {
constexpr int kRate = SoundTrackWorker::kRate;
constexpr int kChannels = SoundTrackWorker::kChannels;
constexpr std::size_t kFrameBytes = sizeof(float) * kChannels;

// The server keeps this much of the stream queued (its "Buffer Latency"):
// what lets the filling thread be held up by a loaded machine without a gap.
// The stream's length, not the whole latency: with PA_STREAM_ADJUST_LATENCY
// the server would give about 80 ms of it to the device and leave the stream
// 120 ms, too little beside a parallel build. What the device adds is in
// the measured latency and made good by the mixer.
constexpr pa_usec_t kQueuedUs = 200'000;
// The server asks for more once this much has been played: the stream stays
// within 25 ms of full, at 40 wake-ups a second.
constexpr pa_usec_t kRequestUs = 25'000;
// A stream that failed, or a server that went away, is tried again this
// often: a restarted server is heard again within a second of coming back.
constexpr pa_usec_t kRetryUs = 500'000;
// start() waits at most this long for a server that neither answers nor
// refuses.
constexpr pa_usec_t kConnectWaitUs = 3'000'000;
// The filling thread's priority, where the system grants one: a real-time
// round-robin priority at the bottom of the range (below the sound server's
// own, 5 by default), or else a nice level close to what sound servers take.
constexpr int kRealtimePriority = 1;
constexpr int kNiceness = -11;

// The outputs alive: they stop pulling at exit. A program that ends through
// exit() (Qt does when its X display goes away) runs the destructors of
// statics while the sound thread would go on mixing.
struct LiveOutputs {
  std::mutex mutex;
  std::set<SoundOutput*> outputs;
};
LiveOutputs& liveOutputs() {
  static auto* live = new LiveOutputs;  // never destroyed: used at exit
  return *live;
}
}  // namespace

SoundOutput::SoundOutput(SoundMixer* mixer) : mixer_(mixer) {}

std::unique_ptr<SoundOutput> SoundOutput::start(SoundMixer* mixer) {
  // Registered once, at the first start: after the statics of everything
  // that could be running then, so that it runs before their destructors.
  static const bool haltsAtExit = std::atexit(&SoundOutput::haltAllAtExit) == 0;
  (void)haltsAtExit;

  std::unique_ptr<SoundOutput> output(new SoundOutput(mixer));
  output->loop_ = pa_threaded_mainloop_new();
  if (!output->loop_) return nullptr;
  pa_threaded_mainloop_set_name(output->loop_, "sound output");
  SoundOutput* self = output.get();
  // Called by the mixer on the sound thread, from within writeRequested().
  mixer->setLatencySource([self](double) { return self->secondsUntilHeard(); });
  if (pa_threaded_mainloop_start(output->loop_) < 0) return nullptr;

  pa_threaded_mainloop_lock(self->loop_);
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(self->loop_);
  pa_mainloop_api_once(api, &SoundOutput::raisePriority, self);
  self->connectContext();
  bool ready = false;
  if (self->context_) {
    self->connectTimeout_ = pa_context_rttime_new(self->context_, pa_rtclock_now() + kConnectWaitUs,
                                                  &SoundOutput::connectTimedOut, self);
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(self->context_);
      ready = state == PA_CONTEXT_READY;
      if (ready || !PA_CONTEXT_IS_GOOD(state) || self->connectTimedOut_) break;
      pa_threaded_mainloop_wait(self->loop_);
    }
    if (self->connectTimeout_) api->time_free(self->connectTimeout_);
    self->connectTimeout_ = nullptr;
  }
  pa_threaded_mainloop_unlock(self->loop_);
  // No server now: no sound for this movie rather than retrying all along,
  // as on a machine set up without sound (the decoding would feed nobody);
  // the next movie started looks again.
  if (!ready) return nullptr;
  std::lock_guard lock(liveOutputs().mutex);
  liveOutputs().outputs.insert(self);
  return output;
}

SoundOutput::~SoundOutput() {
  {
    std::lock_guard lock(liveOutputs().mutex);
    liveOutputs().outputs.erase(this);
    halt();
  }
  if (loop_) pa_threaded_mainloop_free(loop_);
}

void SoundOutput::haltAllAtExit() {
  std::lock_guard lock(liveOutputs().mutex);
  for (SoundOutput* output : liveOutputs().outputs) output->halt();
  liveOutputs().outputs.clear();
}

// Stops the stream and the sound thread for good; the mixer is not pulled
// again and forgets the latency source that asks this output.
void SoundOutput::halt() {
  if (halted_) return;
  if (loop_) {
    pa_threaded_mainloop_lock(loop_);
    halted_ = true;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    if (retry_) api->time_free(retry_);
    retry_ = nullptr;
    if (connectTimeout_) api->time_free(connectTimeout_);
    connectTimeout_ = nullptr;
    dropStream();
    dropContext();  // closing the connection ends the stream in the server at once
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
  }
  halted_ = true;
  if (mixer_) mixer_->setLatencySource({});
  mixer_ = nullptr;
}

void SoundOutput::connectContext() {
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Plenova Client");
  context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Plenova Client",
                                          properties);
  pa_proplist_free(properties);
  if (!context_) return;  // out of memory: no sound, no retries
  pa_context_set_state_callback(context_, &SoundOutput::contextStateChanged, this);
  // Never a server of our own making: the session's server is the one to
  // play on, and a restart of it is waited for.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) retryLater();
}

void SoundOutput::openStream() {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, kChannels};
  pa_channel_map map;
  pa_channel_map_init_stereo(&map);
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "video");
  stream_ = pa_stream_new_with_proplist(context_, "Presentation sound", &spec, &map, properties);
  pa_proplist_free(properties);
  if (!stream_) {
    retryLater();
    return;
  }
  pa_stream_set_state_callback(stream_, &SoundOutput::streamStateChanged, this);
  pa_stream_set_write_callback(stream_, &SoundOutput::writeRequested, this);
  pa_buffer_attr attributes;
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kQueuedUs, &spec));
  attributes.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(kRequestUs, &spec));
  // Playing starts once one request's worth is there (the first request asks
  // for the whole queue, which is handed over at once).
  attributes.prebuf = attributes.minreq;
  attributes.fragsize = static_cast<std::uint32_t>(-1);
  // Timing kept up to date by the server and interpolated between its
  // reports: the latency asked for on every request is then exact enough for
  // the mixer without a round trip.
  const auto flags = pa_stream_flags_t(PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
  if (pa_stream_connect_playback(stream_, nullptr, &attributes, flags, nullptr, nullptr) < 0) {
    dropStream();
    retryLater();
  }
}

void SoundOutput::dropStream() {
  if (!stream_) return;
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_write_callback(stream_, nullptr, nullptr);
  if (pa_stream_get_state(stream_) == PA_STREAM_READY) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
}

void SoundOutput::dropContext() {
  if (!context_) return;
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
}

// From a timer of the sound thread: never at once (a server that refuses
// would be asked again and again), never blocking anyone.
void SoundOutput::retryLater() {
  if (halted_ || !context_) return;
  const pa_usec_t when = pa_rtclock_now() + kRetryUs;
  if (retry_) {
    pa_context_rttime_restart(context_, retry_, when);
  } else {
    retry_ = pa_context_rttime_new(context_, when, &SoundOutput::retryNow, this);
  }
}

void SoundOutput::retryNow(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self) {
  auto* output = static_cast<SoundOutput*>(self);
  api->time_restart(event, nullptr);  // until asked again
  if (output->stream_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(output->stream_)))
    output->dropStream();
  const pa_context_state_t state =
      output->context_ ? pa_context_get_state(output->context_) : PA_CONTEXT_FAILED;
  if (state == PA_CONTEXT_READY) {
    if (!output->stream_) output->openStream();
  } else if (!PA_CONTEXT_IS_GOOD(state)) {
    output->dropStream();
    output->dropContext();
    output->connectContext();
  }
}

void SoundOutput::connectTimedOut(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
  auto* output = static_cast<SoundOutput*>(self);
  output->connectTimedOut_ = true;
  pa_threaded_mainloop_signal(output->loop_, 0);
}

void SoundOutput::contextStateChanged(pa_context* context, void* self) {
  auto* output = static_cast<SoundOutput*>(self);
  const pa_context_state_t state = pa_context_get_state(context);
  if (state == PA_CONTEXT_READY) {
    if (!output->stream_) output->openStream();
  } else if (!PA_CONTEXT_IS_GOOD(state)) {
    output->retryLater();  // the server went away, or never answered
  }
  pa_threaded_mainloop_signal(output->loop_, 0);  // start() may be waiting
}

void SoundOutput::streamStateChanged(pa_stream* stream, void* self) {
  // Failed: the server ended it (its device went away with no other to move
  // to) or could not make it; terminated with the server's connection.
  if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
    static_cast<SoundOutput*>(self)->retryLater();
}

void SoundOutput::writeRequested(pa_stream* stream, std::size_t bytes, void* self) {
  auto* output = static_cast<SoundOutput*>(self);
  const std::size_t frames = bytes / kFrameBytes;
  if (!output->mixer_ || frames == 0) return;
  output->scratch_.resize(frames * kChannels);
  output->mixer_->mix(output->scratch_.data(), static_cast<int>(frames));
  pa_stream_write(stream, output->scratch_.data(), frames * kFrameBytes, nullptr, 0,
                  PA_SEEK_RELATIVE);
}

// What is handed over next is heard once everything queued in the stream and
// in the device has played. Negative until the server has said where the
// stream stands.
double SoundOutput::secondsUntilHeard() const {
  if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return -1;
  pa_usec_t latencyUs = 0;
  int negative = 0;
  if (pa_stream_get_latency(stream_, &latencyUs, &negative) < 0) return -1;
  return negative ? -1.0 : double(latencyUs) / 1e6;
}

// On the sound thread, once. Refused (no privilege, no rtkit limit): the
// thread plays at the usual priority.
void SoundOutput::raisePriority(pa_mainloop_api*, void*) {
  sched_param parameters{};
  parameters.sched_priority = kRealtimePriority;
  // Reset on fork: a program started from this thread gets no such priority.
  if (sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &parameters) == 0) return;
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kNiceness);
}

}  // namespace media
