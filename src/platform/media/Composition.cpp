#include "platform/media/Composition.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <map>

#include "platform/media/AvPtr.h"
#include "platform/media/MediaFile.h"
#include "platform/media/ReferenceMovieFormat.h"

namespace media {

namespace {

// Reference movies naming each other in a circle end here.
constexpr int kMaxReferenceDepth = 8;

QString mediaTypeOf(const AVStream* st) {
  switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      // Cover art stored as a one-picture stream is not a video track.
      return (st->disposition & AV_DISPOSITION_ATTACHED_PIC) ? QStringLiteral("pict")
                                                             : QStringLiteral("vide");
    case AVMEDIA_TYPE_AUDIO:
      return QStringLiteral("soun");
    case AVMEDIA_TYPE_SUBTITLE:
      return st->codecpar->codec_id == AV_CODEC_ID_MOV_TEXT ? QStringLiteral("text")
                                                            : QStringLiteral("sbtl");
    default:
      return QStringLiteral("data");
  }
}

std::optional<Composition> probeMediaFile(const QString& path) {
  MediaError error = MediaError::None;
  FormatContextPtr format = openMediaFile(path, &error);
  if (!format || format->nb_streams == 0) return std::nullopt;
  const double origin = mediaOriginSeconds(format.get());
  const double fileSeconds =
      format->duration > 0 ? static_cast<double>(format->duration) / AV_TIME_BASE : 0.0;

  Composition c;
  c.path = path;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    AVStream* st = format->streams[i];
    ComposedTrack t;
    t.kind = mediaTypeOf(st);
    double end = fileSeconds;
    if (st->duration > 0 && st->duration != AV_NOPTS_VALUE) {
      const double start =
          st->start_time != AV_NOPTS_VALUE ? st->start_time * av_q2d(st->time_base) - origin : 0.0;
      end = std::max(0.0, start) + st->duration * av_q2d(st->time_base);
    }
    t.durationSeconds = end;
    if (t.kind == QLatin1String("vide")) {
      const QSize size = displaySize(format.get(), st);
      t.width = size.width();
      t.height = size.height();
      AVRational rate = st->avg_frame_rate;
      if (rate.num <= 0 || rate.den <= 0) rate = st->r_frame_rate;
      t.frameRate = (rate.num > 0 && rate.den > 0) ? av_q2d(rate) : 0.0;
      if (c.baseWidth == 0 && t.width > 0 && t.height > 0) {
        c.baseWidth = t.width;
        c.baseHeight = t.height;
      }
    }
    if (end > 0) t.pieces.push_back(Piece{path, static_cast<int>(i), 0.0, 0.0, end});
    c.durationSeconds = std::max(c.durationSeconds, end);
    c.tracks.push_back(std::move(t));
  }
  return c;
}

std::optional<Composition> loadAny(const QString& path, int depth);

std::optional<Composition> loadReference(const QString& path, int depth) {
  if (depth > kMaxReferenceDepth) return std::nullopt;
  const auto refTracks = ReferenceMovieFormat::read(path);
  if (!refTracks) return std::nullopt;
  const QDir folder = QFileInfo(path).absoluteDir();
  std::map<QString, std::optional<Composition>> sources;

  Composition c;
  c.path = path;
  c.reference = true;
  for (const ReferenceTrack& rt : *refTracks) {
    ComposedTrack t;
    t.kind = rt.kind;
    t.width = rt.width;
    t.height = rt.height;
    t.frameRate = rt.frameRate;
    double cursor = 0;
    for (const ReferenceSegment& seg : rt.segments) {
      const QString sourcePath = folder.absoluteFilePath(seg.sourcePath);
      auto found = sources.find(sourcePath);
      if (found == sources.end())
        found = sources.emplace(sourcePath, loadAny(sourcePath, depth + 1)).first;
      const std::optional<Composition>& src = found->second;
      if (src && seg.sourceTrack <= static_cast<int>(src->tracks.size())) {
        const ComposedTrack& st = src->tracks[seg.sourceTrack - 1];
        const double from = seg.startSeconds;
        const double to = seg.startSeconds + seg.durationSeconds;
        if (st.kind == t.kind) {
          for (const Piece& p : st.pieces) {
            const double a = std::max(from, p.movieStartSeconds);
            const double b = std::min(to, p.movieEndSeconds());
            if (b <= a) continue;
            t.pieces.push_back(Piece{p.mediaPath, p.streamIndex, cursor + (a - from),
                                     p.sourceSecondsAt(a), b - a});
          }
        }
      }
      cursor += seg.durationSeconds;
    }
    t.durationSeconds = cursor;
    if (t.kind == QLatin1String("vide")) {
      c.baseWidth = std::max(c.baseWidth, t.width);
      c.baseHeight = std::max(c.baseHeight, t.height);
    }
    c.durationSeconds = std::max(c.durationSeconds, cursor);
    c.tracks.push_back(std::move(t));
  }
  return c;
}

std::optional<Composition> loadAny(const QString& path, int depth) {
  if (!QFileInfo(path).isFile()) return std::nullopt;
  if (ReferenceMovieFormat::isReferenceMovie(path)) return loadReference(path, depth);
  return probeMediaFile(path);
}

}  // namespace

std::optional<Composition> Composition::load(const QString& path) {
  return loadAny(path, 0);
}

std::vector<std::vector<VisibleSpan>> Composition::visibleSpans() const {
  std::vector<std::vector<VisibleSpan>> spans(tracks.size());
  // Higher-numbered tracks lie above; walk from the top down, carving away
  // what the tracks above already cover.
  std::vector<std::pair<double, double>> covered;  // sorted, disjoint
  for (size_t k = tracks.size(); k-- > 0;) {
    const ComposedTrack& t = tracks[k];
    if (t.kind != QLatin1String("vide")) continue;
    for (const Piece& p : t.pieces) {
      double a = p.movieStartSeconds;
      const double end = p.movieEndSeconds();
      for (const auto& [ca, cb] : covered) {
        if (cb <= a) continue;
        if (ca >= end) break;
        if (ca > a) spans[k].push_back(VisibleSpan{a, ca, p});
        a = std::max(a, cb);
      }
      if (a < end) spans[k].push_back(VisibleSpan{a, end, p});
    }
    for (const Piece& p : t.pieces) covered.emplace_back(p.movieStartSeconds, p.movieEndSeconds());
    std::sort(covered.begin(), covered.end());
    std::vector<std::pair<double, double>> merged;
    for (const auto& iv : covered) {
      if (!merged.empty() && iv.first <= merged.back().second)
        merged.back().second = std::max(merged.back().second, iv.second);
      else
        merged.push_back(iv);
    }
    covered = std::move(merged);
  }
  return spans;
}

}  // namespace media
