#include "platform/media/SourceCursor.h"

#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include "platform/media/StreamDecoder.h"

namespace media {

namespace {
constexpr double kEpsilon = 1e-6;
// A reader seeking up to this far past where a run has decoded joins it
// rather than decoding from the key frame before on its own.
constexpr double kJoinLeadSeconds = 0.5;
// Frames a run keeps behind its slowest reader: enough for a reader that
// seeks to the start of a loop a little after another (a player's queue).
constexpr std::uint64_t kHistoryFrames = 8;
// A reader further than this behind where its run decodes is moved onto a
// run of its own, so that no reader holds back the others' memory.
constexpr std::uint64_t kMaxLagFrames = 12;
constexpr double kNever = -std::numeric_limits<double>::infinity();
}  // namespace

struct SourceCursor::Run {
  struct Entry {
    double seconds = 0;
    std::shared_ptr<AVFrame> picture;
  };
  std::unique_ptr<StreamDecoder> decoder;
  double fromSeconds = 0;  // where the decoder was sought
  std::deque<Entry> window;
  std::uint64_t firstSeq = 0;  // sequence number of window.front()
  std::uint64_t endSeq = 0;    // of the next frame to be decoded
  bool decoding = false;       // a reader is decoding the next frame, outside the lock
  bool ended = false;
  MediaError endError = MediaError::None;
  int readers = 0;
};

class SourceCursor::Source {
 public:
  struct Reader {
    std::shared_ptr<Run> run;  // null: none yet, or moved off one
    std::uint64_t nextSeq = 0;
    double soughtSeconds = 0;       // of the last seek
    double lastSeconds = kNever;    // of the last frame handed out
    double skipUpTo = kNever;       // frames up to here were handed out before a move
    double skipBeforeSeconds = -1;  // non-reference frames before this need not be decoded
    MediaError error = MediaError::None;
  };

  Source(QString path, int streamIndex) : path(std::move(path)), streamIndex(streamIndex) {}

  const QString path;
  const int streamIndex;
  double frameSeconds = 0;

  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  std::vector<std::shared_ptr<Run>> runs;
  std::unique_ptr<StreamDecoder> spare;  // a decoder no run uses, kept to spare an open
  // Decoders of runs no reader reads any more, still holding their pictures
  // until restRetired() lets go of them.
  std::vector<std::unique_ptr<StreamDecoder>> retired;
  std::map<const SourceCursor*, Reader> readers;

  void detachLocked(Reader& r) {
    if (!r.run) return;
    const std::shared_ptr<Run> run = std::move(r.run);
    r.run.reset();
    if (--run->readers == 0 && !run->decoding)
      retireLocked(run);
    else
      trimLocked(*run);
  }

  void retireLocked(const std::shared_ptr<Run>& run) {
    std::erase(runs, run);
    if (run->decoder) retired.push_back(std::move(run->decoder));
    run->window.clear();
  }

  // A decoder kept as the spare lets go of its pictures and its catch-up
  // decoder first: after a far jump of the clock the source's readers all
  // move to a new run, and the spare would otherwise hold a second set of
  // pictures (30-40 MB at 720p) for as long as the source plays. Done with
  // the lock let go, so that no reader waits for it (closing a catch-up
  // decoder joins its threads); the others are closed, also without it.
  // Called with lock held; returns with it held.
  void restRetired(std::unique_lock<std::mutex>& lock) {
    while (!retired.empty()) {
      std::vector<std::unique_ptr<StreamDecoder>> decoders = std::move(retired);
      retired.clear();
      lock.unlock();
      for (auto& d : decoders) d->rest();
      lock.lock();
      for (auto& d : decoders)
        if (!spare) spare = std::move(d);
      lock.unlock();
      decoders.clear();
      lock.lock();
    }
  }

  // Drops the frames no reader of the run will ask for again.
  void trimLocked(Run& run) {
    std::uint64_t slowest = run.endSeq;
    for (const auto& [cursor, r] : readers)
      if (r.run.get() == &run) slowest = std::min(slowest, r.nextSeq);
    while (!run.window.empty() && run.firstSeq + kHistoryFrames < slowest) {
      run.window.pop_front();
      ++run.firstSeq;
    }
  }

  // Joins a run that holds or is about to reach sourceSeconds.
  bool joinLocked(Reader& r, double sourceSeconds) {
    for (const std::shared_ptr<Run>& run : runs) {
      if (run->window.empty()) {
        if (run->ended || run->endSeq != 0 || sourceSeconds < run->fromSeconds - kEpsilon ||
            sourceSeconds > run->fromSeconds + kJoinLeadSeconds)
          continue;
        r.nextSeq = 0;
      } else {
        if (run->window.front().seconds > sourceSeconds + kEpsilon) continue;
        if (!run->ended && sourceSeconds > run->window.back().seconds + kJoinLeadSeconds) continue;
        // From the frame shown at sourceSeconds.
        std::uint64_t seq = run->firstSeq;
        for (std::uint64_t i = 1; i < run->window.size(); ++i)
          if (run->window[i].seconds <= sourceSeconds + kEpsilon) seq = run->firstSeq + i;
        r.nextSeq = seq;
      }
      r.run = run;
      ++run->readers;
      return true;
    }
    return false;
  }

  // Positions r on sourceSeconds: on a run that has it, or on a new one.
  void seek(std::unique_lock<std::mutex>& lock, Reader& r, double sourceSeconds) {
    detachLocked(r);
    r.error = MediaError::None;
    if (joinLocked(r, sourceSeconds)) return;
    std::unique_ptr<StreamDecoder> decoder = std::move(spare);
    // One not rested yet serves as well: its pictures are used again.
    if (!decoder && !retired.empty()) {
      decoder = std::move(retired.back());
      retired.pop_back();
    }
    lock.unlock();
    MediaError error = MediaError::None;
    if (!decoder)
      decoder = StreamDecoder::open(path, streamIndex, StreamDecoder::Threads::Adaptive, &error);
    if (decoder) decoder->seek(sourceSeconds);
    lock.lock();
    if (!decoder) {
      r.error = error == MediaError::None ? MediaError::NotFound : error;
      return;
    }
    // Another reader may have started the same run meanwhile.
    if (joinLocked(r, sourceSeconds)) {
      if (!spare) spare = std::move(decoder);
      return;
    }
    auto run = std::make_shared<Run>();
    run->decoder = std::move(decoder);
    run->fromSeconds = sourceSeconds;
    runs.push_back(run);
    r.run = run;
    r.nextSeq = 0;
    run->readers = 1;
  }

  // Readers too far behind the run's next frame are moved off it.
  void dropLaggardsLocked(Run& run) {
    for (auto& [cursor, r] : readers) {
      if (r.run.get() != &run || r.nextSeq + kMaxLagFrames >= run.endSeq) continue;
      r.skipUpTo = std::max(r.skipUpTo, r.lastSeconds);
      detachLocked(r);
    }
  }

  double skipHorizonLocked(const Run& run) const {
    double horizon = std::numeric_limits<double>::infinity();
    for (const auto& [cursor, r] : readers)
      if (r.run.get() == &run) horizon = std::min(horizon, r.skipBeforeSeconds);
    return horizon;
  }
};

namespace {
std::mutex registryMutex;
std::map<std::pair<QString, int>, std::weak_ptr<SourceCursor::Source>>& registry() {
  static std::map<std::pair<QString, int>, std::weak_ptr<SourceCursor::Source>> sources;
  return sources;
}
}  // namespace

std::unique_ptr<SourceCursor> SourceCursor::open(const QString& path, int streamIndex,
                                                 MediaError* error) {
  std::lock_guard lock(registryMutex);
  auto& sources = registry();
  std::erase_if(sources, [](const auto& entry) { return entry.second.expired(); });
  std::shared_ptr<Source> source = sources[{path, streamIndex}].lock();
  if (!source) {
    std::unique_ptr<StreamDecoder> decoder =
        StreamDecoder::open(path, streamIndex, StreamDecoder::Threads::Adaptive, error);
    if (!decoder) return nullptr;
    source = std::make_shared<Source>(path, streamIndex);
    source->frameSeconds = decoder->nominalFrameSeconds();
    source->spare = std::move(decoder);
    sources[{path, streamIndex}] = source;
  }
  *error = MediaError::None;
  return std::unique_ptr<SourceCursor>(new SourceCursor(std::move(source)));
}

SourceCursor::SourceCursor(std::shared_ptr<Source> source) : source_(std::move(source)) {
  std::lock_guard lock(source_->mutex);
  source_->readers[this];
}

SourceCursor::~SourceCursor() {
  std::unique_lock lock(source_->mutex);
  source_->detachLocked(source_->readers[this]);
  source_->readers.erase(this);
  source_->changed.notify_all();
  source_->restRetired(lock);
}

const QString& SourceCursor::path() const {
  return source_->path;
}
int SourceCursor::streamIndex() const {
  return source_->streamIndex;
}
double SourceCursor::nominalFrameSeconds() const {
  return source_->frameSeconds;
}

void SourceCursor::prepareSparePictures(int count) {
  std::shared_ptr<FrameBuffers> buffers;
  {
    std::lock_guard lock(source_->mutex);
    const Source::Reader& r = source_->readers[this];
    if (r.run && r.run->decoder) buffers = r.run->decoder->playingBuffers();
  }
  // Outside the lock: the other readers go on meanwhile.
  if (buffers) buffers->makeSpares(count);
}

int SourceCursor::runsOfStream() const {
  std::lock_guard lock(source_->mutex);
  return static_cast<int>(source_->runs.size());
}

void SourceCursor::seek(double sourceSeconds) {
  Source& s = *source_;
  std::unique_lock lock(s.mutex);
  Source::Reader& r = s.readers[this];
  r.soughtSeconds = sourceSeconds;
  r.lastSeconds = kNever;
  r.skipUpTo = kNever;
  r.skipBeforeSeconds = -1;
  s.seek(lock, r, sourceSeconds);
  s.changed.notify_all();
  s.restRetired(lock);
}

void SourceCursor::skipNonReferenceBefore(double sourceSeconds) {
  std::lock_guard lock(source_->mutex);
  source_->readers[this].skipBeforeSeconds = sourceSeconds;
}

MediaError SourceCursor::next(AVFrame* frame, double* sourceSeconds) {
  Source& s = *source_;
  std::unique_lock lock(s.mutex);
  Source::Reader& r = s.readers[this];  // stays valid: only this cursor erases it
  for (;;) {
    if (r.error != MediaError::None) return r.error;
    if (!r.run) {
      // Moved off a run (or never sought): go on from where it was, on a run
      // that has it or on one of its own.
      const double from = r.lastSeconds == kNever ? r.soughtSeconds : r.lastSeconds;
      s.seek(lock, r, from);
      continue;
    }
    Run& run = *r.run;
    if (r.nextSeq < run.endSeq) {
      const Run::Entry entry = run.window[r.nextSeq - run.firstSeq];
      ++r.nextSeq;
      s.trimLocked(run);
      if (entry.seconds <= r.skipUpTo + kEpsilon) continue;  // handed out before the move
      r.lastSeconds = entry.seconds;
      lock.unlock();
      av_frame_unref(frame);
      if (av_frame_ref(frame, entry.picture.get()) < 0) return MediaError::NoMemory;
      *sourceSeconds = entry.seconds;
      return MediaError::None;
    }
    if (run.ended) return run.endError;
    if (run.decoding) {
      s.changed.wait(lock);
      continue;
    }
    // This reader is at the front: it decodes the run's next frame.
    s.dropLaggardsLocked(run);
    const std::shared_ptr<Run> keep = r.run;
    run.decoding = true;
    const double horizon = s.skipHorizonLocked(run);
    lock.unlock();
    auto picture = std::shared_ptr<AVFrame>(av_frame_alloc(), AvDeleter());
    double t = 0;
    MediaError error = picture ? MediaError::None : MediaError::NoMemory;
    if (picture) {
      run.decoder->skipNonReferenceBefore(horizon);
      error = run.decoder->next(picture.get(), &t);
    }
    lock.lock();
    run.decoding = false;
    if (error == MediaError::None) {
      run.window.push_back({t, std::move(picture)});
      ++run.endSeq;
    } else {
      run.ended = true;
      run.endError = error;
    }
    if (run.readers == 0) s.retireLocked(keep);
    s.changed.notify_all();
    s.restRetired(lock);
  }
}

}  // namespace media
