#include "platform/media/StreamDecoder.h"

#include <algorithm>

#include "platform/media/MediaFile.h"

namespace media {

namespace {
// Frame times come from rational time bases; this absorbs their rounding to Double.
constexpr double kTimeEpsilon = 1e-6;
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
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) {
    *error = MediaError::NotFound;
    return nullptr;
  }
  d->codec_.reset(avcodec_alloc_context3(codec));
  if (!d->codec_) {
    *error = MediaError::NoMemory;
    return nullptr;
  }
  int ret = avcodec_parameters_to_context(d->codec_.get(), st->codecpar);
  if (ret >= 0) {
    d->codec_->pkt_timebase = st->time_base;
    d->codec_->thread_count = threads == Threads::Auto ? 0 : 1;
    ret = avcodec_open2(d->codec_.get(), codec, nullptr);
  }
  if (ret < 0) {
    *error = fromAvError(ret);
    return nullptr;
  }
  d->packet_ = makePacket();
  d->originSeconds_ = mediaOriginSeconds(d->format_.get());
  AVRational rate = st->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = st->r_frame_rate;
  d->frameSeconds_ = (rate.num > 0 && rate.den > 0) ? av_q2d(av_inv_q(rate)) : 0.0;
  *error = MediaError::None;
  return d;
}

MediaError StreamDecoder::seek(double sourceSeconds) {
  const AVRational tb = stream()->time_base;
  const auto ts =
      static_cast<int64_t>((std::max(0.0, sourceSeconds) + originSeconds_) / av_q2d(tb));
  int ret = av_seek_frame(format_.get(), index_, ts, AVSEEK_FLAG_BACKWARD);
  if (ret < 0)
    ret = av_seek_frame(format_.get(), index_, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
  avcodec_flush_buffers(codec_.get());
  skipBeforeSeconds_ = -1;
  draining_ = false;
  lastSeconds_ = -1;
  return fromAvError(ret);
}

MediaError StreamDecoder::next(AVFrame* frame, double* sourceSeconds) {
  for (;;) {
    int ret = avcodec_receive_frame(codec_.get(), frame);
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
        avcodec_send_packet(codec_.get(), nullptr);
        break;
      }
      const bool ours = packet_->stream_index == index_;
      if (ours) {
        const bool skip =
            skipBeforeSeconds_ >= 0 && packet_->pts != AV_NOPTS_VALUE &&
            packet_->pts * av_q2d(stream()->time_base) - originSeconds_ < skipBeforeSeconds_;
        codec_->skip_frame = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        ret = avcodec_send_packet(codec_.get(), packet_.get());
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
