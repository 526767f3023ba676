#include "platform/media/StreamDecoder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "platform/media/MediaFile.h"

namespace media {

namespace {
// Frame times come from rational time bases; this absorbs their rounding to Double.
constexpr double kTimeEpsilon = 1e-6;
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

// Whether an H.264 or HEVC packet holds an IDR picture, after which no
// picture refers to one before; false for any other codec. A key frame that
// is not IDR (an open group of pictures) may be followed by pictures shown
// before it that refer back. Packets are either length-prefixed units (MP4,
// Matroska: the length's size is in the stream's configuration record) or
// start-code separated.
bool hasIdrUnit(const AVPacket& packet, const AVCodecParameters& par) {
  if (par.codec_id != AV_CODEC_ID_H264 && par.codec_id != AV_CODEC_ID_HEVC) return false;
  const bool hevc = par.codec_id == AV_CODEC_ID_HEVC;
  auto isIdr = [&](uint8_t header) {
    return hevc ? (((header >> 1) & 0x3f) == 19 || ((header >> 1) & 0x3f) == 20)
                : (header & 0x1f) == 5;
  };
  const uint8_t* data = packet.data;
  const int size = packet.size;
  if (!data || size <= 0) return false;
  int lengthSize = 0;
  if (par.extradata && par.extradata[0] == 1) {
    if (!hevc && par.extradata_size >= 7) lengthSize = (par.extradata[4] & 3) + 1;
    if (hevc && par.extradata_size >= 23) lengthSize = (par.extradata[21] & 3) + 1;
  }
  if (lengthSize > 0) {
    for (int at = 0; at + lengthSize < size;) {
      uint32_t length = 0;
      for (int i = 0; i < lengthSize; ++i) length = (length << 8) | data[at + i];
      at += lengthSize;
      if (length == 0 || length > static_cast<uint32_t>(size - at)) return false;
      if (isIdr(data[at])) return true;
      at += static_cast<int>(length);
    }
    return false;
  }
  for (int at = 0; at + 3 < size; ++at)
    if (data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1 && isIdr(data[at + 3])) return true;
  return false;
}
// What a catch-up decoder's threads free in small blocks stays in their
// arenas, in pieces that no trim of a heap's top gives back (5-10 MB at 720p
// on 8 cores; the large blocks are mapped on their own, see openMediaFile).
// It is given back once the decoder has let go of its pictures and again
// when it closes, by a thread of its own: the trim walks every arena, each
// under its lock, and no reader is to wait for that with a frame due.
// Requests made while it runs are served by one more trim.
void returnFreedMemoryAside() {
#ifdef __GLIBC__
  static std::atomic<int> requests{0};
  if (requests.fetch_add(1) > 0) return;  // the thread that runs sees it
  try {
    std::thread([] {
      for (int served = requests.load();; served = requests.load()) {
        malloc_trim(0);
        if (requests.fetch_sub(served) == served) break;
      }
    }).detach();
  } catch (const std::system_error&) {
    requests = 0;  // no thread to be had: the memory stays for now
  }
#endif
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
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(st->codecpar->codec_id);
  d->intraOnly_ = descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY);
  d->lean_ = d->openCodec(d->adaptive_ ? leanThreads(st->codecpar, d->frameSeconds_) : 1, error);
  if (!d->lean_.codec) return nullptr;
  d->codec_ = d->lean_.codec.get();
  d->packet_ = makePacket();
  d->heldKey_ = makePacket();
  d->stopPacket_ = makePacket();
  d->originSeconds_ = mediaOriginSeconds(d->format_.get());
  *error = MediaError::None;
  return d;
}

StreamDecoder::Context StreamDecoder::openCodec(int threads, MediaError* error) const {
  Context context;
  context.buffers = std::make_shared<FrameBuffers>();
  context.codec.reset(avcodec_alloc_context3(decoderCodec_));
  if (!context.codec) {
    *error = MediaError::NoMemory;
    return {};
  }
  AVCodecContext* codec = context.codec.get();
  int ret = avcodec_parameters_to_context(codec, stream()->codecpar);
  if (ret >= 0) {
    codec->pkt_timebase = stream()->time_base;
    codec->thread_count = threads;
    // A stream whose header understates its size is refused at its first
    // larger frame.
    codec->max_pixels = kMaxFramePixels;
    context.buffers->attach(codec);
    ret = avcodec_open2(codec, decoderCodec_, nullptr);
  }
  if (ret < 0) {
    *error = fromAvError(ret);
    return {};
  }
  return context;
}

void StreamDecoder::chooseContext(double keySeconds) {
  const double frame = frameSeconds_ > 0 ? frameSeconds_ : kGuessFrameSeconds;
  const bool catchUp = catchUpSeconds() - keySeconds > kLeanCatchUpFrames * frame;
  if (catchUp) restingSince_.reset();
  if (catchUp && !fast_.codec) {
    MediaError error = MediaError::None;
    fast_ = openCodec(0, &error);  // 0: as many as the machine has
    if (fast_.codec) ++catchUpOpens_;
  }
  codec_ = catchUp && fast_.codec ? fast_.codec.get() : lean_.codec.get();
  // Once resting, it holds nothing more to let go of until it is used again.
  if (!catchUp && fast_.codec && !restingSince_) restCatchUp();
}

void StreamDecoder::restCatchUp() {
  // A frame-threaded decoder keeps the pictures its threads last referred to
  // through one flush (the last thread's are handed to the first), and lets
  // go of them at a second.
  avcodec_flush_buffers(fast_.codec.get());
  avcodec_flush_buffers(fast_.codec.get());
  fast_.buffers->releasePictures();
  restingSince_ = std::chrono::steady_clock::now();
  returnFreedMemoryAside();
}

void StreamDecoder::closeRestedCatchUp() {
  if (!restingSince_ ||
      std::chrono::steady_clock::now() - *restingSince_ < std::chrono::seconds(kCatchUpRestSeconds))
    return;
  restingSince_.reset();
  fast_.codec.reset();  // before the buffers it is attached to
  fast_.buffers.reset();
  returnFreedMemoryAside();
}

void StreamDecoder::rest() {
  // Frame-threaded lean decoders (above 1080p30) keep the pictures their
  // threads last referred to through one flush, as the catch-up decoder does.
  avcodec_flush_buffers(lean_.codec.get());
  avcodec_flush_buffers(lean_.codec.get());
  lean_.buffers->releasePictures();
  restingSince_.reset();
  if (fast_.codec) {
    fast_.codec.reset();  // before the buffers it is attached to
    fast_.buffers.reset();
    returnFreedMemoryAside();
  }
  codec_ = lean_.codec.get();
  handingOver_ = false;
  av_packet_unref(heldKey_.get());
  av_packet_unref(stopPacket_.get());
  resendStop_ = false;
  pending_.reset();
  draining_ = false;
  stoppedDraining_ = false;
}

MediaError StreamDecoder::seek(double sourceSeconds) {
  const AVRational tb = stream()->time_base;
  const auto ts =
      static_cast<int64_t>((std::max(0.0, sourceSeconds) + originSeconds_) / av_q2d(tb));
  int ret = -1;
  // Streams without an index whose times may jump (MPEG transport and
  // program streams) are sought by time with a search that can land past the
  // first key frame: the decoder would then show nothing before the next one,
  // 8 s into a movie with key frames that far apart. Their start is their
  // first byte. (Ogg marks its times the same way, but its first bytes are
  // headers; it keeps its own seek.)
  const AVInputFormat* input = format_->iformat;
  if (sourceSeconds <= 0 && (input->flags & AVFMT_TS_DISCONT) &&
      !(input->flags & AVFMT_NO_BYTE_SEEK) && std::strcmp(input->name, "ogg") != 0)
    ret = av_seek_frame(format_.get(), index_, 0, AVSEEK_FLAG_BYTE);
  if (ret < 0) ret = av_seek_frame(format_.get(), index_, ts, AVSEEK_FLAG_BACKWARD);
  if (ret < 0)
    ret = av_seek_frame(format_.get(), index_, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
  // Both: the one not in use may hold the end of a catch-up it handed over.
  avcodec_flush_buffers(lean_.codec.get());
  if (fast_.codec) avcodec_flush_buffers(fast_.codec.get());
  codec_ = lean_.codec.get();
  seekSeconds_ = std::max(0.0, sourceSeconds);
  choosePending_ = adaptive_;
  handingOver_ = false;
  av_packet_unref(heldKey_.get());
  skipBeforeSeconds_ = -1;
  stopAfterSeconds_ = -1;
  draining_ = false;
  stoppedDraining_ = false;
  resendStop_ = false;
  av_packet_unref(stopPacket_.get());
  pending_.reset();
  lastSeconds_ = -1;
  return fromAvError(ret);
}

MediaError StreamDecoder::next(AVFrame* frame, double* sourceSeconds) {
  closeRestedCatchUp();
  if (pending_) {
    av_frame_unref(frame);
    av_frame_move_ref(frame, pending_.get());
    pending_.reset();
    *sourceSeconds = pendingSeconds_;
    return MediaError::None;
  }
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
    if (ret == AVERROR_EOF && handingOver_) {
      // The catch-up decoder gave its last frame: the lean one goes on from
      // the key frame held back.
      handingOver_ = false;
      restCatchUp();
      codec_ = lean_.codec.get();
      ret = sendPacket(heldKey_.get());
      av_packet_unref(heldKey_.get());
      continue;
    }
    if (ret == AVERROR_EOF) return MediaError::EndOfStream;
    if (ret != AVERROR(EAGAIN)) return fromAvError(ret);
    if (draining_) return MediaError::EndOfStream;
    // The decoder wants input.
    for (;;) {
      if (resendStop_) {
        resendStop_ = false;
        av_packet_move_ref(packet_.get(), stopPacket_.get());
        ret = 0;
      } else {
        ret = av_read_frame(format_.get(), packet_.get());
      }
      if (ret < 0) {
        draining_ = true;
        avcodec_send_packet(codec_, nullptr);
        break;
      }
      const bool ours = packet_->stream_index == index_;
      if (ours && pastStop(packet_.get())) {
        // Nothing from here on is shown at the time asked for; kept for a
        // next() after frameAt().
        av_packet_move_ref(stopPacket_.get(), packet_.get());
        stoppedDraining_ = true;
        draining_ = true;
        avcodec_send_packet(codec_, nullptr);
        break;
      }
      if (ours) {
        if (choosePending_) {
          choosePending_ = false;
          const int64_t ts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
          if (ts != AV_NOPTS_VALUE)
            chooseContext(ts * av_q2d(stream()->time_base) - originSeconds_);
        } else if (codec_ == fast_.codec.get() && lastSeconds_ >= catchUpSeconds() - kTimeEpsilon &&
                   startsAfresh(packet_.get())) {
          // Caught up, and nothing from here on refers to what came before:
          // the catch-up decoder is emptied and the lean one takes over here.
          av_packet_move_ref(heldKey_.get(), packet_.get());
          handingOver_ = true;
          avcodec_send_packet(codec_, nullptr);
          break;
        }
        ret = sendPacket(packet_.get());
      }
      av_packet_unref(packet_.get());
      // A damaged packet is skipped; the decoder resynchronises on later ones.
      if (ours && ret != AVERROR_INVALIDDATA) break;
    }
  }
}

int StreamDecoder::sendPacket(const AVPacket* packet) {
  const bool skip = skipBeforeSeconds_ >= 0 && packet->pts != AV_NOPTS_VALUE &&
                    packet->pts * av_q2d(stream()->time_base) - originSeconds_ < skipBeforeSeconds_;
  codec_->skip_frame = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
  return avcodec_send_packet(codec_, packet);
}

bool StreamDecoder::pastStop(const AVPacket* packet) const {
  // Only where frames come out in the order they go in, and once a frame has
  // come out (the first tells whether the demuxer landed after the target).
  if (stopAfterSeconds_ < 0 || !intraOnly_ || lastSeconds_ < 0 || packet->pts == AV_NOPTS_VALUE)
    return false;
  return packet->pts * av_q2d(stream()->time_base) - originSeconds_ >
         stopAfterSeconds_ + kTimeEpsilon;
}

bool StreamDecoder::startsAfresh(const AVPacket* packet) const {
  if (!(packet->flags & AV_PKT_FLAG_KEY)) return false;
  if (intraOnly_) return true;
  const AVCodecParameters* par = stream()->codecpar;
  // Other codecs' key frames may be followed by frames that refer back past
  // them: the catch-up decoder goes on until the next seek.
  return hasIdrUnit(*packet, *par);
}

MediaError StreamDecoder::frameAt(double sourceSeconds, FramePtr* result, double* frameSeconds) {
  const double target = std::max(0.0, sourceSeconds);
  double seekSeconds = target;
  FramePtr frame = makeFrame();
  FramePtr shown;
  double shownSeconds = 0;
  FramePtr pastTarget;
  double pastTargetSeconds = 0;
  // The key frame found by the demuxer can lie after the target (files whose
  // index counts decode time): back off until the first frame is not later.
  for (int attempt = 0; attempt < 6; ++attempt) {
    shown.reset();
    MediaError err = seek(seekSeconds);
    // The frame shown at the target is the last one not after it; those a
    // frame and more before it need not be decoded unless others refer to them.
    if (frameSeconds_ > 0) skipNonReferenceBefore(target - 1.5 * frameSeconds_);
    // Nor, where frames come out in the order they go in, the one after it:
    // a movie's frames may be large (64 megapixels, hundreds of ms each).
    stopAfterSeconds_ = target;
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
      if (t > target + kTimeEpsilon) {
        pastTarget = std::move(frame);
        pastTargetSeconds = t;
        break;
      }
      shown = std::move(frame);
      shownSeconds = t;
      frame = makeFrame();
      av_frame_unref(frame.get());
    }
    if (retry) continue;
    resumeAfterFrameAt(std::move(pastTarget), pastTargetSeconds);
    if (!shown)
      return first ? (err == MediaError::None ? MediaError::NotFound : err) : MediaError::NotFound;
    *result = std::move(shown);
    *frameSeconds = shownSeconds;
    return MediaError::None;
  }
  resumeAfterFrameAt(nullptr, 0);
  return MediaError::NotFound;
}

void StreamDecoder::resumeAfterFrameAt(FramePtr pastTarget, double pastTargetSeconds) {
  stopAfterSeconds_ = -1;
  skipBeforeSeconds_ = -1;
  pending_ = std::move(pastTarget);
  pendingSeconds_ = pastTargetSeconds;
  if (stoppedDraining_) {
    // An emptied decoder takes packets again only once flushed; it held
    // nothing more, and a frame stopped at refers to none before it.
    avcodec_flush_buffers(codec_);
    stoppedDraining_ = false;
    draining_ = false;
    resendStop_ = true;
  }
}

}  // namespace media
