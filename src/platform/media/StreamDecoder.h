// Decodes one stream of one media file, frame by frame, with seeking; the
// times it gives are source seconds (from the file's start). One thread at a
// time.
#pragma once

#include <QString>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "platform/media/AvPtr.h"
#include "platform/media/FrameBuffers.h"
#include "platform/media/MediaError.h"

namespace media {

class StreamDecoder {
 public:
  // Single: one thread. Adaptive: while playing on, as few threads as the
  // stream's pixel rate needs (one for 1080p30), which costs the least CPU and
  // memory; after a seek whose key frame lies further before its target than
  // the lean decoder catches up quickly (two key-frame intervals of the usual
  // 1 s), every core, so that catching up takes no longer than it must. The
  // choice is made at each seek; once caught up, the lean decoder takes over
  // again at the next key frame that nothing after refers past (H.264 and
  // HEVC IDR pictures, any frame of an intra-only codec), or else at the next
  // seek. The catch-up decoder then lets go of its pictures at once, and of
  // its threads once it has rested kCatchUpRestSeconds: kept for a far seek
  // soon after (an operator trying positions), not for the source's life.
  //
  // Frames the lean decoder catches up through, at most; past this a
  // decoder with a frame thread per core is faster. One thread decodes
  // 1080p H.264 at 3 to 4 ms a frame whatever else runs, while a frame
  // threaded decoder first fills its threads: 15 frames cost it 90-100 ms
  // warm, 260-285 ms on its first use, and several times that on a loaded
  // machine, against 53-69 ms for one thread.
  static constexpr int kLeanCatchUpFrames = 60;
  static constexpr int kCatchUpRestSeconds = 5;
  enum class Threads { Single, Adaptive };
  static std::unique_ptr<StreamDecoder> open(const QString& path, int streamIndex, Threads threads,
                                             MediaError* error);

  const QString& path() const { return path_; }
  int streamIndex() const { return index_; }
  AVStream* stream() const { return format_->streams[index_]; }
  AVFormatContext* format() const { return format_.get(); }
  // The decoder's threads now (tests and measurements).
  int threadCount() const { return codec_ ? codec_->thread_count : 0; }
  // How many times a catch-up decoder was opened (tests and measurements).
  int catchUpDecodersOpened() const { return catchUpOpens_; }
  double nominalFrameSeconds() const { return frameSeconds_; }

  // Frames that no other frame refers to and whose time lies before this are
  // not decoded at all (catching up to a position); negative: decode all.
  // seek() clears it.
  void skipNonReferenceBefore(double sourceSeconds) { skipBeforeSeconds_ = sourceSeconds; }

  // The buffers of the decoder that plays on, where spare pictures are made
  // (see FrameBuffers::makeSpares). Any thread; they live as long as the
  // last holder.
  std::shared_ptr<FrameBuffers> playingBuffers() const { return lean_.buffers; }
  // Bytes of the pictures of the decoder that catches up after a far seek,
  // in it or held by frames it gave (tests and measurements).
  std::size_t catchUpPictureBytes() const {
    return fast_.buffers ? fast_.buffers->mappedBytes() : 0;
  }

  // For a decoder that no one reads from for a while (kept to spare an
  // open): lets go of its pictures and closes its catch-up decoder. seek()
  // before the next read.
  void rest();

  // Positions the decoder on the key frame at or before sourceSeconds.
  MediaError seek(double sourceSeconds);
  // The next frame in presentation order and its time; EndOfStream at the end.
  MediaError next(AVFrame* frame, double* sourceSeconds);
  // The frame shown at sourceSeconds: the last one whose time is not after it.
  // next() then goes on with the frames after it, as after a seek and reads.
  MediaError frameAt(double sourceSeconds, FramePtr* frame, double* frameSeconds);

 private:
  StreamDecoder() = default;
  // A codec context and the buffers of its pictures, which outlive it.
  struct Context {
    std::shared_ptr<FrameBuffers> buffers;
    CodecContextPtr codec;  // after buffers: freed first
  };
  Context openCodec(int threads, MediaError* error) const;
  // The first packet after a seek tells how far the key frame lies before the
  // target: the context that decodes from there is chosen by that.
  void chooseContext(double keySeconds);
  // The catch-up decoder, no longer used until the next far seek, keeps its
  // threads but lets go of its pictures (one for each reference and thread:
  // 50 MB at 720p on 8 cores).
  void restCatchUp();
  // Closes the catch-up decoder once it has rested long enough.
  void closeRestedCatchUp();
  // Sends a packet of this stream to the decoder in use, skipping it when
  // nothing needs it (see skipNonReferenceBefore).
  int sendPacket(const AVPacket* packet);
  // Where decoding is wanted from: the seek's time, or the time before which
  // frames are skipped when that is later (a caller that backs off to an
  // earlier seek, because the demuxer landed after its target, skips up to
  // the target).
  double catchUpSeconds() const { return std::max(seekSeconds_, skipBeforeSeconds_); }
  bool startsAfresh(const AVPacket* packet) const;
  // Whether a packet lies after the time frameAt() wants, where that is
  // known without decoding it.
  bool pastStop(const AVPacket* packet) const;
  // Undoes what frameAt() set up to decode no further than its target, so
  // that next() goes on from there: the frame it read past the target is
  // given first, and a decoder emptied at the target is made ready for the
  // packet it stopped at.
  void resumeAfterFrameAt(FramePtr pastTarget, double pastTargetSeconds);

  QString path_;
  int index_ = 0;
  FormatContextPtr format_;
  const AVCodec* decoderCodec_ = nullptr;
  Context lean_;                     // playing on
  Context fast_;                     // catching up, opened at the first far seek
  AVCodecContext* codec_ = nullptr;  // the one decoding now: lean_ or fast_
  int catchUpOpens_ = 0;
  std::optional<std::chrono::steady_clock::time_point> restingSince_;  // of fast_, if it rests
  bool adaptive_ = false;
  bool choosePending_ = false;  // a seek was made and no packet sent since
  double seekSeconds_ = 0;
  bool handingOver_ = false;  // fast_ is being emptied; heldKey_ then goes to lean_
  PacketPtr heldKey_;
  PacketPtr packet_;
  double originSeconds_ = 0;
  double frameSeconds_ = 0;  // 1 / frame rate, a guess for frames without time
  double lastSeconds_ = -1;  // time of the last frame given out
  double skipBeforeSeconds_ = -1;
  double stopAfterSeconds_ = -1;  // frameAt's target: nothing after it is decoded
  bool intraOnly_ = false;        // no picture refers to another: none is reordered
  bool draining_ = false;         // the demuxer is at its end and the decoder is being emptied
  bool stoppedDraining_ = false;  // draining_ because of stopAfterSeconds_, not the end
  PacketPtr stopPacket_;          // the packet stopAfterSeconds_ stopped at
  bool resendStop_ = false;       // stopPacket_ is sent before anything more is read
  FramePtr pending_;              // given by the next next() before anything is decoded
  double pendingSeconds_ = 0;
};

}  // namespace media
