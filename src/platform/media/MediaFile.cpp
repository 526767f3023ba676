#include "platform/media/MediaFile.h"

#include <QFile>
#include <cmath>
#include <mutex>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace media {

namespace {

bool needsStreamInfo(const AVFormatContext* format) {
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* par = format->streams[i]->codecpar;
    if (par->codec_id == AV_CODEC_ID_NONE) return true;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && (par->width <= 0 || par->height <= 0)) return true;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate <= 0) return true;
  }
  return format->nb_streams == 0;
}

}  // namespace

FormatContextPtr openMediaFile(const QString& path, MediaError* error) {
  // Damaged files are expected input here and are reported through the
  // results; FFmpeg's own warnings about them would only fill the terminal.
  static std::once_flag setUp;
  std::call_once(setUp, [] {
    av_log_set_level(AV_LOG_ERROR);
#ifdef __GLIBC__
    // Every decoder allocates its pictures anew (megabytes each, more with
    // frame threads) and frees them when it closes. By default glibc maps
    // such blocks freshly and returns freed memory at once, so each decoder
    // faults all of its pictures in again, which costs more than decoding
    // them. Keeping them in the heap (at the limits glibc's own adaptive
    // thresholds would reach) lets the next decoder reuse that memory.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
  });
  *error = MediaError::None;
  // FFmpeg would also take URLs and protocol prefixes; only plain files are movies here.
  if (!QFile::exists(path)) {
    *error = MediaError::NotFound;
    return nullptr;
  }
  AVFormatContext* raw = nullptr;
  const QByteArray name = QByteArray("file:") + QFile::encodeName(path);
  int ret = avformat_open_input(&raw, name.constData(), nullptr, nullptr);
  if (ret < 0) {  // FFmpeg has freed the context
    *error = fromAvError(ret);
    return nullptr;
  }
  FormatContextPtr format(raw);
  if (needsStreamInfo(format.get())) {
    ret = avformat_find_stream_info(format.get(), nullptr);
    if (ret < 0) {
      *error = fromAvError(ret);
      return nullptr;
    }
  }
  return format;
}

double mediaOriginSeconds(const AVFormatContext* format) {
  return format->start_time != AV_NOPTS_VALUE
             ? static_cast<double>(format->start_time) / AV_TIME_BASE
             : 0.0;
}

QSize displaySize(AVFormatContext* format, AVStream* stream) {
  const int w = stream->codecpar->width;
  const int h = stream->codecpar->height;
  if (w <= 0 || h <= 0) return {};
  const AVRational sar = av_guess_sample_aspect_ratio(format, stream, nullptr);
  if (sar.num > 0 && sar.den > 0 && sar.num != sar.den)
    return QSize(static_cast<int>(std::lround(w * av_q2d(sar))), h);
  return QSize(w, h);
}

}  // namespace media
