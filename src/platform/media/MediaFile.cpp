#include "platform/media/MediaFile.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <set>
#include <vector>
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

// FFmpeg's Matroska reader takes in every entry of a file's track list, at
// over 2 kB of memory each, before it makes a single stream: a 2 MB file that
// lists a million empty tracks costs it 2 GB and seconds before it is refused.
// Such a file is refused here first, counting the entries from the sizes of
// the elements alone. FFmpeg reads one track list: the first in the header
// (the elements before the first cluster) or else one that a seek head there
// points to, perhaps through other seek heads; all of these are counted.
namespace matroska {

constexpr quint32 kEbmlHeader = 0x1A45DFA3;
constexpr quint32 kSegment = 0x18538067;
constexpr quint32 kSeekHead = 0x114D9B74;
constexpr quint32 kSeek = 0x4DBB;
constexpr quint32 kSeekId = 0x53AB;
constexpr quint32 kSeekPosition = 0x53AC;
constexpr quint32 kTracks = 0x1654AE6B;
constexpr quint32 kTrackEntry = 0xAE;
constexpr quint32 kCluster = 0x1F43B675;
// FFmpeg makes no more streams than this (its max_streams), so a file that
// lists more tracks is not one it reads whole anyway.
constexpr int kMaxTrackEntries = 1000;
// The scan reads at most this many element headers; real files need a few
// dozen, so a file that needs more is refused too. FFmpeg keeps track of at
// most 64 places in the header, which bounds the seek heads and track lists
// worth reading.
constexpr int kMaxElementsRead = 1 << 20;
constexpr size_t kMaxPlaces = 64;

struct Element {
  quint32 id = 0;
  qint64 start = 0;
  qint64 dataStart = 0;
  qint64 end = 0;  // where the element ends, within its parent
};

class Scan {
 public:
  explicit Scan(QFile& file) : file_(file) {}

  // True once the scan has read as many elements as it may.
  bool exhausted() const { return elementsRead_ > kMaxElementsRead; }

  // The element at offset, or null past the end of its parent, where the
  // bytes are not an element, or once exhausted. An element of unknown size
  // reaches to the end of its parent.
  std::optional<Element> at(qint64 offset, qint64 parentEnd) {
    if (offset >= parentEnd || ++elementsRead_ > kMaxElementsRead || !file_.seek(offset))
      return std::nullopt;
    const auto id = number(4, /*keepMarker=*/true);
    const auto size = number(8, /*keepMarker=*/false);
    if (!id || !size) return std::nullopt;
    Element e;
    e.id = static_cast<quint32>(id->value);
    e.start = offset;
    e.dataStart = file_.pos();
    if (e.dataStart > parentEnd) return std::nullopt;
    e.end = size->allOnes || size->value > quint64(parentEnd - e.dataStart)
                ? parentEnd
                : e.dataStart + static_cast<qint64>(size->value);
    return e;
  }

  // An element's unsigned integer or binary content, when it is at most 8 bytes.
  std::optional<quint64> content(const Element& e) {
    const qint64 n = e.end - e.dataStart;
    if (n > 8 || !file_.seek(e.dataStart)) return std::nullopt;
    quint64 v = 0;
    for (qint64 i = 0; i < n; ++i) {
      char c = 0;
      if (!file_.getChar(&c)) return std::nullopt;
      v = v << 8 | static_cast<uchar>(c);
    }
    return v;
  }

 private:
  struct Number {
    quint64 value = 0;
    bool allOnes = false;
  };
  // A variable-length number: the position of the first 1 bit gives its length.
  std::optional<Number> number(int maxBytes, bool keepMarker) {
    char c = 0;
    if (!file_.getChar(&c)) return std::nullopt;
    const auto first = static_cast<uchar>(c);
    int length = 1;
    while (length <= maxBytes && !(first & (0x80 >> (length - 1)))) ++length;
    if (length > maxBytes) return std::nullopt;
    const uchar valueBits = 0xFF >> length;
    Number n{keepMarker ? first : quint64(first & valueBits), (first & valueBits) == valueBits};
    for (int i = 1; i < length; ++i) {
      if (!file_.getChar(&c)) return std::nullopt;
      n.value = n.value << 8 | static_cast<uchar>(c);
      n.allOnes = n.allOnes && static_cast<uchar>(c) == 0xFF;
    }
    return n;
  }

  QFile& file_;
  int elementsRead_ = 0;
};

// True when the file is Matroska and lists more tracks than FFmpeg would
// make streams of, or takes more reading than a real file to find out.
bool tooManyTracks(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  Scan scan(file);
  const qint64 fileEnd = file.size();
  const auto header = scan.at(0, fileEnd);
  if (!header || header->id != kEbmlHeader) return false;  // not Matroska
  const auto segment = scan.at(header->end, fileEnd);
  if (!segment || segment->id != kSegment) return false;

  int entries = 0;
  auto tooMany = [&](const Element& tracks) {
    for (auto e = scan.at(tracks.dataStart, tracks.end); e; e = scan.at(e->end, tracks.end))
      if (e->id == kTrackEntry && ++entries > kMaxTrackEntries) return true;
    return false;
  };
  // The seek heads and track lists to read, each place once, in the order found.
  std::vector<qint64> seekHeads;
  std::vector<qint64> trackLists;
  std::set<qint64> found;
  auto add = [&](quint32 id, qint64 offset) {
    if ((id == kTracks || id == kSeekHead) && found.insert(offset).second)
      (id == kTracks ? trackLists : seekHeads).push_back(offset);
  };
  auto seekTargets = [&](const Element& seekHead) {
    for (auto seek = scan.at(seekHead.dataStart, seekHead.end); seek;
         seek = scan.at(seek->end, seekHead.end)) {
      if (seek->id != kSeek) continue;
      std::optional<quint64> id, position;
      for (auto f = scan.at(seek->dataStart, seek->end); f; f = scan.at(f->end, seek->end)) {
        if (f->id == kSeekId) id = scan.content(*f);
        if (f->id == kSeekPosition) position = scan.content(*f);
      }
      if (!id || !position || *position > quint64(fileEnd)) continue;
      add(static_cast<quint32>(*id), segment->dataStart + static_cast<qint64>(*position));
    }
  };

  for (auto e = scan.at(segment->dataStart, segment->end); e && e->id != kCluster;
       e = scan.at(e->end, segment->end)) {
    add(e->id, e->start);
  }
  // The list may grow while it is read: seek heads point to seek heads.
  for (size_t i = 0; i < seekHeads.size() && i < kMaxPlaces; ++i) {
    const auto e = scan.at(seekHeads[i], segment->end);
    if (e && e->id == kSeekHead) seekTargets(*e);
  }
  for (size_t i = 0; i < trackLists.size() && i < kMaxPlaces; ++i) {
    const auto e = scan.at(trackLists[i], segment->end);
    if (e && e->id == kTracks && tooMany(*e)) return true;
  }
  return scan.exhausted();
}

}  // namespace matroska

}  // namespace

FormatContextPtr openMediaFile(const QString& path, MediaError* error) {
  // Damaged files are expected input here and are reported through the
  // results; FFmpeg's own warnings about them would only fill the terminal.
  static std::once_flag setUp;
  std::call_once(setUp, [] {
    av_log_set_level(AV_LOG_ERROR);
#ifdef __GLIBC__
    // A decoder's pictures are mapped by its FrameBuffers, kept in their
    // pools and made ahead as spares. What else it allocates in large blocks
    // (H.264's motion tables, half a MB a picture at 720p in a pool for each
    // frame thread; large packets) is mapped on its own too, and given back
    // when freed: in the heap, the eight threads of a catch-up decoder left
    // 30-40 MB in their arenas, in pieces that no trim of a heap's top frees,
    // for as long as the program ran. The thresholds are fixed: glibc's
    // adaptive ones rise to the largest block freed and would put such
    // blocks back in the heap. The top of a heap is given back past 1 MB.
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
#endif
  });
  *error = MediaError::None;
  // FFmpeg would also take URLs and protocol prefixes; only plain files are movies here.
  if (!QFile::exists(path)) {
    *error = MediaError::NotFound;
    return nullptr;
  }
  if (matroska::tooManyTracks(path)) {
    *error = MediaError::InvalidData;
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
    // The probe decodes a few frames: none larger than a movie may have.
    std::vector<AVDictionary*> options(format->nb_streams, nullptr);
    for (AVDictionary*& o : options) av_dict_set_int(&o, "max_pixels", kMaxFramePixels, 0);
    ret = avformat_find_stream_info(format.get(), options.empty() ? nullptr : options.data());
    for (AVDictionary*& o : options) av_dict_free(&o);
    if (ret < 0) {
      *error = fromAvError(ret);
      return nullptr;
    }
  }
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* par = format->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO &&
        qint64(par->width) * std::max(par->height, 0) > kMaxFramePixels) {
      *error = MediaError::InvalidData;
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
