#include "platform/media/StreamDecoder.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "platform/media/MediaFile.h"

namespace media {

namespace {
// Frame times come from rational time bases; this absorbs their rounding to Double.
constexpr double kTimeEpsilon = 1e-6;
// A seek whose key frame lies more frames than this before its target is
// caught up with every core.
constexpr double kLeanCatchUpFrames = 3;
constexpr double kGuessFrameSeconds = 1.0 / 30;
// Pixels a second one decoding thread is given while playing on: a third of
// what one core decodes of H.264 here, so that a busy machine keeps up.
constexpr double kPixelsPerSecondPerThread = 150e6;

int leanThreads(const AVCodecParameters* par, double frameSeconds) {
  const double fps = frameSeconds > 0 ? 1.0 / frameSeconds : 1.0 / kGuessFrameSeconds;
  const double pixelsPerSecond = double(std::max(par->width, 1)) * std::max(par->height, 1) * fps;
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return std::clamp(static_cast<int>(std::ceil(pixelsPerSecond / kPixelsPerSecondPerThread)), 1,
                    cores);
}
}  // namespace

std::unique_ptr<StreamDecoder> StreamDecoder::open(const QString& path, int streamIndex,
                                                   Threads threads, MediaError* error) {
  std::unique_ptr<StreamDecoder> d(new StreamDecoder);
  d->path_ = path;
  d->index_ = streamIndex;
  d->format_ = openMediaFile(path, error);
  if (!d->format_) return nullptr;
  if (streamIndex < 0 || streamIndex >= static_cast<int>(d->format_->nb_streams)) {
    *error = MediaError::NotFound;
    return nullptr;
  }
  for (unsigned i = 0; i < d->format_->nb_streams; ++i)
    d->format_->streams[i]->discard =
        static_cast<int>(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  AVStream* st = d->stream();
  d->decoderCodec_ = avcodec_find_decoder(st->codecpar->codec_id);
  if (!d->decoderCodec_) {
    *error = MediaError::NotFound;
    return nullptr;
  }
  AVRational rate = st->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = st->r_frame_rate;
  d->frameSeconds_ = (rate.num > 0 && rate.den > 0) ? av_q2d(av_inv_q(rate)) : 0.0;
  d->adaptive_ = threads == Threads::Adaptive;
  d->lean_ = d->openCodec(d->adaptive_ ? leanThreads(st->codecpar, d->frameSeconds_) : 1, error);
  if (!d->lean_) return nullptr;
  d->codec_ = d->lean_.get();
  d->packet_ = makePacket();
  d->originSeconds_ = mediaOriginSeconds(d->format_.get());
  *error = MediaError::None;
  return d;
}

CodecContextPtr StreamDecoder::openCodec(int threads, MediaError* error) const {
  CodecContextPtr codec(avcodec_alloc_context3(decoderCodec_));
  if (!codec) {
    *error = MediaError::NoMemory;
    return nullptr;
  }
  int ret = avcodec_parameters_to_context(codec.get(), stream()->codecpar);
  if (ret >= 0) {
    codec->pkt_timebase = stream()->time_base;
    codec->thread_count = threads;
    ret = avcodec_open2(codec.get(), decoderCodec_, nullptr);
  }
  if (ret < 0) {
    *error = fromAvError(ret);
    return nullptr;
  }
  return codec;
}

void StreamDecoder::chooseContext(double keySeconds) {
  const double frame = frameSeconds_ > 0 ? frameSeconds_ : kGuessFrameSeconds;
  const bool catchUp = seekSeconds_ - keySeconds > kLeanCatchUpFrames * frame;
  if (catchUp && !fast_) {
    MediaError error = MediaError::None;
    fast_ = openCodec(0, &error);  // 0: as many as the machine has
  }
  if (catchUp && fast_) {
    codec_ = fast_.get();
  } else {
    codec_ = lean_.get();
    fast_.reset();  // its threads and frames
  }
}

MediaError StreamDecoder::seek(double sourceSeconds) {
  const AVRational tb = stream()->time_base;
  const auto ts =
      static_cast<int64_t>((std::max(0.0, sourceSeconds) + originSeconds_) / av_q2d(tb));
  int ret = av_seek_frame(format_.get(), index_, ts, AVSEEK_FLAG_BACKWARD);
  if (ret < 0)
    ret = av_seek_frame(format_.get(), index_, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
  avcodec_flush_buffers(codec_);
  seekSeconds_ = std::max(0.0, sourceSeconds);
  choosePending_ = adaptive_;
  skipBeforeSeconds_ = -1;
  draining_ = false;
  lastSeconds_ = -1;
  return fromAvError(ret);
}

MediaError StreamDecoder::next(AVFrame* frame, double* sourceSeconds) {
  for (;;) {
    int ret = avcodec_receive_frame(codec_, frame);
    if (ret >= 0) {
      int64_t ts = frame->best_effort_timestamp;
      if (ts == AV_NOPTS_VALUE) ts = frame->pts;
      double t = ts != AV_NOPTS_VALUE ? ts * av_q2d(stream()->time_base) - originSeconds_
                                      : lastSeconds_ + frameSeconds_;
      if (lastSeconds_ >= 0 && t <= lastSeconds_ - kTimeEpsilon && ts == AV_NOPTS_VALUE)
        t = lastSeconds_ + frameSeconds_;
      lastSeconds_ = t;
      *sourceSeconds = t;
      return MediaError::None;
    }
    if (ret == AVERROR_EOF) return MediaError::EndOfStream;
    if (ret != AVERROR(EAGAIN)) return fromAvError(ret);
    if (draining_) return MediaError::EndOfStream;
    // The decoder wants input.
    for (;;) {
      ret = av_read_frame(format_.get(), packet_.get());
      if (ret < 0) {
        draining_ = true;
        avcodec_send_packet(codec_, nullptr);
        break;
      }
      const bool ours = packet_->stream_index == index_;
      if (ours) {
        if (choosePending_) {
          choosePending_ = false;
          const int64_t ts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
          if (ts != AV_NOPTS_VALUE)
            chooseContext(ts * av_q2d(stream()->time_base) - originSeconds_);
        }
        const bool skip =
            skipBeforeSeconds_ >= 0 && packet_->pts != AV_NOPTS_VALUE &&
            packet_->pts * av_q2d(stream()->time_base) - originSeconds_ < skipBeforeSeconds_;
        codec_->skip_frame = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        ret = avcodec_send_packet(codec_, packet_.get());
      }
      av_packet_unref(packet_.get());
      // A damaged packet is skipped; the decoder resynchronises on later ones.
      if (ours && ret != AVERROR_INVALIDDATA) break;
    }
  }
}

MediaError StreamDecoder::frameAt(double sourceSeconds, FramePtr* result, double* frameSeconds) {
  const double target = std::max(0.0, sourceSeconds);
  double seekSeconds = target;
  FramePtr frame = makeFrame();
  FramePtr shown;
  double shownSeconds = 0;
  // The key frame found by the demuxer can lie after the target (files whose
  // index counts decode time): back off until the first frame is not later.
  for (int attempt = 0; attempt < 6; ++attempt) {
    shown.reset();
    MediaError err = seek(seekSeconds);
    // The frame shown at the target is the last one not after it; those a
    // frame and more before it need not be decoded unless others refer to them.
    if (frameSeconds_ > 0) skipNonReferenceBefore(target - 1.5 * frameSeconds_);
    bool first = true;
    bool retry = false;
    double t = 0;
    while ((err = next(frame.get(), &t)) == MediaError::None) {
      if (first && t > target + kTimeEpsilon && seekSeconds > 0) {
        seekSeconds = std::max(0.0, seekSeconds - (1 << attempt));
        retry = true;
        break;
      }
      first = false;
      if (t > target + kTimeEpsilon) break;
      shown = std::move(frame);
      shownSeconds = t;
      frame = makeFrame();
      av_frame_unref(frame.get());
    }
    if (retry) continue;
    if (!shown)
      return first ? (err == MediaError::None ? MediaError::NotFound : err) : MediaError::NotFound;
    *result = std::move(shown);
    *frameSeconds = shownSeconds;
    return MediaError::None;
  }
  return MediaError::NotFound;
}

}  // namespace media
