/*
 * Writes movie fixtures with libavformat and libavcodec: H.264 pictures that each carry their
 * frame number as a band of black and white blocks, with an optional steady 440 Hz AAC tone.
 * generate() opens the encoders and streams and writes the header. For each frame it draws and
 * encodes the picture, then encodes sound up to that frame's end. Finally it flushes both encoders
 * and writes the trailer. drain() is the single path from encoder to file, and readFrameNumber is
 * the inverse of drawFrame's band, read from a screenshot.
 */
#include "support/TestMedia.h"

#include <QFile>
#include <QProcess>
#include <cmath>
#include <cstring>

#include "platform/media/AvPtr.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace testmedia {

namespace {

using media::CodecContextPtr;
using media::FormatContextPtr;
using media::FramePtr;
using media::PacketPtr;

// The band is 18 blocks: block 0 always white, the last always black, and 16 data bits between
// them, most significant first.
constexpr int kBlocks = 18;  // start block, 16 bits, end block
constexpr int kBits = 16;
// The band spans 35% to 65% of the height, and readFrameNumber samples rows from 45% to 55%.
constexpr double kBandTop = 0.35;
constexpr double kBandBottom = 0.65;

// Block b carries bit 16-b, so only the low 16 bits of the frame number appear. Frame 5 whitens
// blocks 14 and 16.
bool blockIsWhite(int frameNumber, int block) {
  if (block == 0) return true;
  if (block == kBlocks - 1) return false;
  return (frameNumber >> (kBits - block)) & 1;
}

// Fills a YUV 4:2:0 picture: a gently moving textured background, so that
// decoding costs what a real movie costs, and the frame-number band.
void drawFrame(AVFrame* f, int n, uint32_t* noise) {
  // Luma 235 and 16 are video-range white and black. The background ramp moves 2 luma steps per
  // frame and adds 0 to 3 of noise, so it stays within 60 to 190.
  const int w = f->width, h = f->height;
  const int bandTop = static_cast<int>(h * kBandTop);
  const int bandBottom = static_cast<int>(h * kBandBottom);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0];
    if (y >= bandTop && y < bandBottom) {
      for (int b = 0; b < kBlocks; ++b) {
        const int x0 = b * w / kBlocks, x1 = (b + 1) * w / kBlocks;
        std::memset(row + x0, blockIsWhite(n, b) ? 235 : 16, x1 - x0);
      }
      continue;
    }
    for (int x = 0; x < w; ++x) {
      // A xorshift step whose state carries over through the pointer, so each frame gets fresh
      // noise. The state must start non-zero.
      uint32_t s = *noise;
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      *noise = s;
      row[x] = static_cast<uint8_t>(60 + ((x + y + 2 * n) & 127) + (s & 3));
    }
  }
  // Chroma is neutral 128 on the band's rows, so the blocks stay gray-scale. Elsewhere it follows
  // ramps between 96 and 159.
  for (int p = 1; p <= 2; ++p) {
    for (int y = 0; y < (h + 1) / 2; ++y) {
      uint8_t* row = f->data[p] + static_cast<ptrdiff_t>(y) * f->linesize[p];
      const bool band = y * 2 >= bandTop && y * 2 < bandBottom;
      for (int x = 0; x < (w + 1) / 2; ++x)
        row[x] = band ? 128 : static_cast<uint8_t>(p == 1 ? 96 + (x + n) % 64 : 96 + (y + n) % 64);
    }
  }
}

// The codec context is owned here. The stream belongs to the format context.
struct Encoder {
  CodecContextPtr codec;
  AVStream* stream = nullptr;
};

// A null frame flushes the encoder. EAGAIN (wants more input) and EOF (fully flushed) both mean
// every ready packet is written. Timestamps are moved to the stream's time base, which writing the
// header may have changed.
bool drain(AVFormatContext* out, Encoder& e, AVFrame* frame, AVPacket* pkt) {
  if (avcodec_send_frame(e.codec.get(), frame) < 0) return false;
  for (;;) {
    int ret = avcodec_receive_packet(e.codec.get(), pkt);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
    if (ret < 0) return false;
    av_packet_rescale_ts(pkt, e.codec->time_base, e.stream->time_base);
    pkt->stream_index = e.stream->index;
    if (av_interleaved_write_frame(out, pkt) < 0) return false;
  }
}

}  // namespace

bool generate(const QString& path, const Spec& spec) {
  // Every failure below returns false, possibly after part of the file was written.
  if (spec.width < 16 || spec.height < 16 || spec.fps <= 0 || spec.seconds <= 0) return false;
  av_log_set_level(AV_LOG_ERROR);
  const QByteArray file = QFile::encodeName(path);
  AVFormatContext* raw = nullptr;
  if (avformat_alloc_output_context2(&raw, nullptr, "mp4", file.constData()) < 0) return false;
  FormatContextPtr out(raw);

  const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
  if (!h264) return false;
  Encoder video;
  video.codec.reset(avcodec_alloc_context3(h264));
  AVCodecContext* vc = video.codec.get();
  // Allowing denominators up to 100000 keeps fractional rates such as 29.97 exact. With time_base
  // = 1/fps, each pts is the frame number.
  const AVRational rate = av_d2q(spec.fps, 100000);
  // 4:2:0 needs even sizes, so 321x181 becomes 320x180.
  const int width = spec.width & ~1, height = spec.height & ~1;
  vc->width = width;
  vc->height = height;
  vc->pix_fmt = AV_PIX_FMT_YUV420P;
  vc->time_base = av_inv_q(rate);
  vc->framerate = rate;
  // For example, 2 s at 30 fps gives 60. With min-keyint equal to keyint and scenecut off,
  // keyframes fall exactly every keyint frames.
  const int keyint =
      std::max(1, static_cast<int>(std::lround(spec.keyframeIntervalSeconds * spec.fps)));
  vc->gop_size = keyint;
  vc->thread_count = 0;
  if (out->oformat->flags & AVFMT_GLOBALHEADER) vc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(vc->priv_data, "preset", "superfast", 0);
  QByteArray params = "keyint=" + QByteArray::number(keyint) +
                      ":min-keyint=" + QByteArray::number(keyint) + ":scenecut=0";
  // Constant bit rate with one second of buffer and filler data. At 2000 kbps that is 2,000,000
  // bps and a 2,000,000-bit buffer.
  if (spec.bitRateKbps > 0) {
    const int64_t bps = static_cast<int64_t>(spec.bitRateKbps) * 1000;
    vc->bit_rate = bps;
    vc->rc_max_rate = bps;
    vc->rc_min_rate = bps;
    vc->rc_buffer_size = static_cast<int>(std::min<int64_t>(bps, INT32_MAX));
    params += ":nal-hrd=cbr:filler=1";
  }
  av_opt_set(vc->priv_data, "x264-params", params.constData(), 0);
  if (avcodec_open2(vc, h264, nullptr) < 0) return false;
  video.stream = avformat_new_stream(out.get(), nullptr);
  if (!video.stream) return false;
  video.stream->time_base = vc->time_base;
  video.stream->avg_frame_rate = rate;
  avcodec_parameters_from_context(video.stream->codecpar, vc);

  Encoder sound;
  if (spec.sound) {
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac) return false;
    sound.codec.reset(avcodec_alloc_context3(aac));
    AVCodecContext* ac = sound.codec.get();
    ac->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ac->sample_rate = 48000;
    av_channel_layout_default(&ac->ch_layout, 2);
    ac->bit_rate = 128000;
    // With a time base of 1/48000, each pts is a sample index.
    ac->time_base = AVRational{1, 48000};
    if (out->oformat->flags & AVFMT_GLOBALHEADER) ac->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(ac, aac, nullptr) < 0) return false;
    sound.stream = avformat_new_stream(out.get(), nullptr);
    if (!sound.stream) return false;
    sound.stream->time_base = ac->time_base;
    avcodec_parameters_from_context(sound.stream->codecpar, ac);
  }

  if (avio_open(&out->pb, file.constData(), AVIO_FLAG_WRITE) < 0) return false;
  AVDictionary* options = nullptr;
  // The index first, so that a file cut short still opens (damaged-file fixtures).
  if (spec.indexFirst) av_dict_set(&options, "movflags", "+faststart", 0);
  const int header = avformat_write_header(out.get(), &options);
  av_dict_free(&options);
  if (header < 0) return false;

  // One picture buffer is reused for every frame. make_writable is called before each draw because
  // the encoder may still reference the previous frame.
  PacketPtr pkt = media::makePacket();
  FramePtr frame = media::makeFrame();
  frame->format = vc->pix_fmt;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
  FramePtr samples;
  if (spec.sound) {
    samples = media::makeFrame();
    samples->format = AV_SAMPLE_FMT_FLTP;
    // Every frame sent holds exactly the encoder's frame size.
    samples->nb_samples = sound.codec->frame_size;
    av_channel_layout_copy(&samples->ch_layout, &sound.codec->ch_layout);
    samples->sample_rate = 48000;
    if (av_frame_get_buffer(samples.get(), 0) < 0) return false;
  }

  const int frames = std::max(1, static_cast<int>(std::lround(spec.seconds * spec.fps)));
  // Sound length follows the rounded frame count: 300 frames at 30 fps gives 480000 samples.
  const int64_t totalSamples = static_cast<int64_t>(std::llround(frames / spec.fps * 48000));
  int64_t samplePos = 0;
  uint32_t noise = 0x9e3779b9u;
  for (int n = 0; n < frames; ++n) {
    if (av_frame_make_writable(frame.get()) < 0) return false;
    drawFrame(frame.get(), n, &noise);
    frame->pts = n;
    if (!drain(out.get(), video, frame.get(), pkt.get())) return false;
    // Sound up to the end of this frame.
    const int64_t until =
        std::min(totalSamples, static_cast<int64_t>(std::llround((n + 1) / spec.fps * 48000)));
    while (spec.sound && samplePos + samples->nb_samples <= until) {
      if (av_frame_make_writable(samples.get()) < 0) return false;
      for (int c = 0; c < 2; ++c) {
        auto* d = reinterpret_cast<float*>(samples->data[c]);
        for (int i = 0; i < samples->nb_samples; ++i)
          d[i] = 0.2f * static_cast<float>(std::sin(2 * M_PI * 440 * (samplePos + i) / 48000.0));
      }
      samples->pts = samplePos;
      samplePos += samples->nb_samples;
      if (!drain(out.get(), sound, samples.get(), pkt.get())) return false;
    }
  }
  if (!drain(out.get(), video, nullptr, pkt.get())) return false;
  if (spec.sound && !drain(out.get(), sound, nullptr, pkt.get())) return false;
  return av_write_trailer(out.get()) >= 0;
}

// A stream copy into MPEG-TS, with no re-encoding; true only when ffmpeg exits with 0.
bool remuxToTransportStream(const QString& movie, const QString& ts) {
  return QProcess::execute("ffmpeg", {"-loglevel", "error", "-y", "-i", movie, "-c", "copy", "-f",
                                      "mpegts", ts}) == 0;
}

// Returns -1 when no code is found. Other formats are converted once to RGB32 so that scan lines
// can be read as QRgb. An empty area means the whole image; any other area is clipped to it.
int readFrameNumber(const QImage& image, const QRect& area) {
  if (image.isNull()) return -1;
  if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32 &&
      image.format() != QImage::Format_ARGB32_Premultiplied)
    return readFrameNumber(image.convertToFormat(QImage::Format_RGB32), area);
  const QRect r = area.isEmpty() ? image.rect() : area.intersected(image.rect());
  // Needs at least 2 pixels per block across and 8 rows.
  if (r.width() < kBlocks * 2 || r.height() < 8) return -1;
  const int y0 = r.top() + static_cast<int>(r.height() * 0.45);
  const int y1 = r.top() + static_cast<int>(r.height() * 0.55);
  int value = 0;
  for (int b = 0; b < kBlocks; ++b) {
    // The middle half of the block, clear of blurred edges.
    const double bw = static_cast<double>(r.width()) / kBlocks;
    const int x0 = r.left() + static_cast<int>(bw * (b + 0.25));
    const int x1 = std::max(x0 + 1, r.left() + static_cast<int>(bw * (b + 0.75)));
    // At most about 16 x 16 samples a block: enough against noise, cheap on big screenshots.
    const int stepX = std::max(1, (x1 - x0) / 16);
    const int stepY = std::max(1, (y1 - y0) / 16);
    long sum = 0, count = 0;
    for (int y = y0; y <= y1; y += stepY) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = x0; x < x1; x += stepX) {
        sum += qGray(line[x]);
        ++count;
      }
    }
    // count is at least 1, because x1 exceeds x0 and y0 does not exceed y1.
    const double mean = static_cast<double>(sum) / count;
    const bool white = mean > 170;
    if (!white && mean > 85) return -1;  // neither black nor white: no code here
    // The start and end blocks frame the code: a white start and a black end, or no number is
    // read.
    if (b == 0 && !white) return -1;
    if (b == kBlocks - 1 && white) return -1;
    if (b > 0 && b < kBlocks - 1) value = (value << 1) | (white ? 1 : 0);
  }
  return value;
}

}  // namespace testmedia
