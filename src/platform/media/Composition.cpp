#include "platform/media/Composition.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "platform/media/AvPtr.h"
#include "platform/media/MediaFile.h"
#include "platform/media/ReferenceMovieFormat.h"

namespace media {

namespace {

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

// One load: every file it reaches, each loaded once, and what has been spent
// on them against LoadBounds. Once a bound is passed the load is refused and
// every level returns at once.
class Expansion {
 public:
  std::optional<Composition> load(const QString& path) {
    const QString key = QFileInfo(path).canonicalFilePath();
    if (key.isEmpty()) return std::nullopt;
    return finish(loadFile(path, key, 0));
  }

  std::optional<Composition> loadText(const QString& path, const QByteArray& text) {
    const QFileInfo info(path);
    QString key = info.canonicalFilePath();
    if (key.isEmpty()) key = QDir::cleanPath(info.absoluteFilePath());  // not written yet
    ReferenceMovieFormat::Refusal why = ReferenceMovieFormat::Refusal::None;
    const auto tracks = ReferenceMovieFormat::parse(text, remainingLimits(), &why);
    if (!tracks) {
      if (why == ReferenceMovieFormat::Refusal::OverLimits) exceeded_ = true;
      return std::nullopt;
    }
    spent_.textBytes += text.size();
    return finish(resolveReference(path, key, 0, *tracks));
  }

  const LoadCount& spent() const { return spent_; }

 private:
  std::optional<Composition> finish(std::optional<Composition> c) const {
    if (exceeded_) return std::nullopt;
    return c;
  }

  // Adds to one count; false (and the load refused) once it passes its bound.
  bool spend(int& count, int bound, int amount = 1) {
    if (amount > bound - count) exceeded_ = true;
    count += std::min(amount, bound - count + 1);
    return !exceeded_;
  }

  ReferenceMovieFormat::Limits remainingLimits() const {
    ReferenceMovieFormat::Limits limits;
    limits.bytes = LoadBounds::kTextBytes - spent_.textBytes;
    limits.tracks = LoadBounds::kTracks - spent_.tracks;
    limits.segments = LoadBounds::kSegments - spent_.segments;
    return limits;
  }

  // A source named by a segment: null when it shows nothing (missing,
  // unreadable, too deep, or one of the files being loaded, which a circle
  // of references names again).
  const Composition* source(const QString& path, int depth) {
    const QString key = QFileInfo(path).canonicalFilePath();
    if (key.isEmpty()) return nullptr;
    if (const auto found = loaded_.find(key); found != loaded_.end())
      return found->second ? &*found->second : nullptr;
    if (loading_.count(key) != 0) return nullptr;
    // Not remembered: named nearer the top, the same file is loaded in full.
    if (depth > LoadBounds::kDepth && ReferenceMovieFormat::isReferenceMovie(path)) return nullptr;
    auto c = loadFile(path, key, depth);
    if (exceeded_) return nullptr;
    const auto& stored = loaded_.emplace(key, std::move(c)).first->second;
    return stored ? &*stored : nullptr;
  }

  std::optional<Composition> loadFile(const QString& path, const QString& key, int depth) {
    if (!QFileInfo(path).isFile() || !spend(spent_.loads, LoadBounds::kLoads)) return std::nullopt;
    if (!ReferenceMovieFormat::isReferenceMovie(path)) return probeMediaFile(path);
    ReferenceMovieFormat::Refusal why = ReferenceMovieFormat::Refusal::None;
    const auto tracks = ReferenceMovieFormat::read(path, remainingLimits(), &why);
    if (!tracks) {
      if (why == ReferenceMovieFormat::Refusal::OverLimits) exceeded_ = true;
      return std::nullopt;
    }
    spent_.textBytes += std::min(QFileInfo(path).size(), ReferenceMovieFormat::kMaxFileBytes);
    return resolveReference(path, key, depth, *tracks);
  }

  std::optional<Composition> probeMediaFile(const QString& path) {
    MediaError error = MediaError::None;
    FormatContextPtr format = openMediaFile(path, &error);
    if (!format || format->nb_streams == 0) return std::nullopt;
    if (!spend(spent_.tracks, LoadBounds::kTracks, static_cast<int>(format->nb_streams)))
      return std::nullopt;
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
        const double start = st->start_time != AV_NOPTS_VALUE
                                 ? st->start_time * av_q2d(st->time_base) - origin
                                 : 0.0;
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
      if (end > 0) {
        if (!spend(spent_.pieces, LoadBounds::kPieces)) return std::nullopt;
        t.pieces.push_back(Piece{path, static_cast<int>(i), 0.0, 0.0, end});
      }
      c.durationSeconds = std::max(c.durationSeconds, end);
      c.tracks.push_back(std::move(t));
    }
    return c;
  }

  std::optional<Composition> resolveReference(const QString& path, const QString& key, int depth,
                                              const std::vector<ReferenceTrack>& refTracks) {
    if (!spend(spent_.tracks, LoadBounds::kTracks, static_cast<int>(refTracks.size())))
      return std::nullopt;
    loading_.insert(key);
    auto c = resolveTracks(path, depth, refTracks);
    loading_.erase(key);
    return c;
  }

  std::optional<Composition> resolveTracks(const QString& path, int depth,
                                           const std::vector<ReferenceTrack>& refTracks) {
    const QDir folder = QFileInfo(path).absoluteDir();
    // Sources by their spelling in this file, so each spelling is resolved once.
    std::map<QString, const Composition*> named;

    Composition c;
    c.path = path;
    c.reference = true;
    for (const ReferenceTrack& rt : refTracks) {
      if (!spend(spent_.segments, LoadBounds::kSegments, static_cast<int>(rt.segments.size())))
        return std::nullopt;
      ComposedTrack t;
      t.kind = rt.kind;
      t.width = rt.width;
      t.height = rt.height;
      t.frameRate = rt.frameRate;
      double cursor = 0;
      for (const ReferenceSegment& seg : rt.segments) {
        const QString sourcePath = folder.absoluteFilePath(seg.sourcePath);
        auto found = named.find(sourcePath);
        if (found == named.end()) {
          const Composition* resolved = source(sourcePath, depth + 1);
          if (exceeded_) return std::nullopt;
          found = named.emplace(sourcePath, resolved).first;
        }
        const Composition* src = found->second;
        if (src && seg.sourceTrack <= static_cast<int>(src->tracks.size()) &&
            src->tracks[seg.sourceTrack - 1].kind == t.kind &&
            !appendPieces(src->tracks[seg.sourceTrack - 1], seg, cursor, &t))
          return std::nullopt;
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

  // The source track's pieces within the segment, placed from cursor on.
  // Pieces lie in time order without overlapping, so the first one that
  // reaches into the segment is found by bisection: the cost is that of the
  // pieces taken, not of the whole source track.
  bool appendPieces(const ComposedTrack& from, const ReferenceSegment& seg, double cursor,
                    ComposedTrack* to) {
    const double a0 = seg.startSeconds;
    const double b0 = seg.startSeconds + seg.durationSeconds;
    auto p = std::upper_bound(from.pieces.begin(), from.pieces.end(), a0,
                              [](double t, const Piece& q) { return t < q.movieEndSeconds(); });
    for (; p != from.pieces.end() && p->movieStartSeconds < b0; ++p) {
      const double a = std::max(a0, p->movieStartSeconds);
      const double b = std::min(b0, p->movieEndSeconds());
      if (b <= a) continue;
      if (!spend(spent_.pieces, LoadBounds::kPieces)) return false;
      to->pieces.push_back(
          Piece{p->mediaPath, p->streamIndex, cursor + (a - a0), p->sourceSecondsAt(a), b - a});
    }
    return true;
  }

  LoadCount spent_;
  bool exceeded_ = false;
  // Every file reached, by canonical path, with what it gave.
  std::map<QString, std::optional<Composition>> loaded_;
  std::set<QString> loading_;  // the files whose loading is under way
};

}  // namespace

std::optional<Composition> Composition::load(const QString& path, LoadCount* spent) {
  Expansion expansion;
  auto c = expansion.load(path);
  if (spent) *spent = expansion.spent();
  return c;
}

std::optional<Composition> Composition::loadReferenceText(const QString& path,
                                                          const QByteArray& text,
                                                          LoadCount* spent) {
  Expansion expansion;
  auto c = expansion.loadText(path, text);
  if (spent) *spent = expansion.spent();
  return c;
}

namespace {

// Adds [start, end) to intervals (start to end; disjoint, none touching
// another), merging it with those it overlaps or touches.
void cover(std::map<double, double>& intervals, double start, double end) {
  auto it = intervals.upper_bound(start);
  if (it != intervals.begin() && std::prev(it)->second >= start) {
    --it;
    start = it->first;
    end = std::max(end, it->second);
    it = intervals.erase(it);
  }
  while (it != intervals.end() && it->first <= end) {
    end = std::max(end, it->second);
    it = intervals.erase(it);
  }
  intervals.emplace(start, end);
}

}  // namespace

std::vector<std::vector<VisibleSpan>> Composition::visibleSpans() const {
  std::vector<std::vector<VisibleSpan>> spans(tracks.size());
  // Higher-numbered tracks lie above; walk from the top down, carving away
  // what the tracks above already cover. Each piece looks up only the covered
  // intervals it meets, so the cost follows the pieces and spans, not their
  // product.
  std::map<double, double> covered;
  for (size_t k = tracks.size(); k-- > 0;) {
    const ComposedTrack& t = tracks[k];
    if (t.kind != QLatin1String("vide")) continue;
    for (const Piece& p : t.pieces) {
      double a = p.movieStartSeconds;
      const double end = p.movieEndSeconds();
      auto it = covered.upper_bound(a);
      if (it != covered.begin() && std::prev(it)->second > a) --it;
      for (; it != covered.end() && it->first < end; ++it) {
        if (it->first > a) spans[k].push_back(VisibleSpan{a, it->first, p});
        a = std::max(a, it->second);
      }
      if (a < end) spans[k].push_back(VisibleSpan{a, end, p});
    }
    for (const Piece& p : t.pieces) cover(covered, p.movieStartSeconds, p.movieEndSeconds());
  }
  return spans;
}

}  // namespace media
