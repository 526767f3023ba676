// What a movie is made of, resolved down to media files: its tracks, each a
// list of pieces of media-file streams placed on the movie's time line. A media
// file is one piece per stream; a reference movie (ReferenceMovieFormat.h) is
// resolved through its sources, which may be reference movies themselves.
// Loading reads headers only (no media data), so it costs the same for any
// size of source, and its whole expansion is bounded (LoadBounds), so no file
// can make it cost more. Immutable once loaded; any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace media {

// Movie time [movieStartSeconds, movieStartSeconds + seconds) shows stream
// streamIndex of mediaPath from sourceStartSeconds on. Source seconds count
// from the media file's start.
struct Piece {
  QString mediaPath;
  int streamIndex = 0;
  double movieStartSeconds = 0;
  double sourceStartSeconds = 0;
  double seconds = 0;

  double movieEndSeconds() const { return movieStartSeconds + seconds; }
  double sourceSecondsAt(double movieSeconds) const {
    return sourceStartSeconds + (movieSeconds - movieStartSeconds);
  }
};

struct ComposedTrack {
  QString kind;   // "vide", "soun" or another four-character media type
  int width = 0;  // pictures are drawn at this size (sample aspect applied)
  int height = 0;
  double frameRate = 0;
  double durationSeconds = 0;  // what its segments say, whether or not media fills it
  std::vector<Piece> pieces;   // in time order, never overlapping
};

// The part of a video track's piece during which that track is the topmost
// one with a picture, so the one that is drawn.
struct VisibleSpan {
  double startSeconds = 0;
  double endSeconds = 0;
  Piece piece;
};

// The most work loading one movie may take, counted over every level of the
// reference movies it names. Each file is loaded once however often and under
// whatever spelling it is named, so these count distinct files and what they
// hold. A movie past any bound is refused at once, as an unreadable one is.
// A presentation's movie names two files and holds a few tracks of a piece
// each, far below them; a playing movie has a decoder thread per video track
// that is drawn, which the track bound keeps to a number a machine can run.
struct LoadBounds {
  static constexpr int kLoads = 64;  // files opened
  static constexpr int kTracks = 256;
  static constexpr int kSegments = 65536;  // segments of reference movies
  static constexpr int kPieces = 65536;    // pieces resolved, at every level
  // Reference movie text read, at most what one file may hold.
  static constexpr qint64 kTextBytes = 16 * 1024 * 1024;
  // A source nested deeper shows nothing (its segments stay empty).
  static constexpr int kDepth = 8;
};

// What one load spent, against LoadBounds.
struct LoadCount {
  int loads = 0;
  int tracks = 0;
  int segments = 0;
  int pieces = 0;
  qint64 textBytes = 0;
};

struct Composition {
  QString path;
  bool reference = false;
  std::vector<ComposedTrack> tracks;  // track n is tracks[n - 1]
  double durationSeconds = 0;
  int baseWidth = 0;
  int baseHeight = 0;

  // A media file FFmpeg can read, or a reference movie; null otherwise.
  // *spent (when given) receives what the load cost, refused or not.
  static std::optional<Composition> load(const QString& path, LoadCount* spent = nullptr);
  // The composition that the reference movie text would give once stored in
  // path: null exactly where loading that file would give null.
  static std::optional<Composition> loadReferenceText(const QString& path, const QByteArray& text,
                                                      LoadCount* spent = nullptr);

  // For every track (index as in tracks): where it is drawn. Empty for
  // tracks that are not video.
  std::vector<std::vector<VisibleSpan>> visibleSpans() const;
};

}  // namespace media
