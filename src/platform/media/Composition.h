// What a movie is made of, resolved down to media files: its tracks, each a
// list of pieces of media-file streams placed on the movie's time line. A media
// file is one piece per stream; a reference movie (ReferenceMovieFormat.h) is
// resolved through its sources, which may be reference movies themselves.
// Loading reads headers only (no media data), so it costs the same for any
// size of source. Immutable once loaded; any thread.
#pragma once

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

struct Composition {
  QString path;
  bool reference = false;
  std::vector<ComposedTrack> tracks;  // track n is tracks[n - 1]
  double durationSeconds = 0;
  int baseWidth = 0;
  int baseHeight = 0;

  // A media file FFmpeg can read, or a reference movie; null otherwise.
  static std::optional<Composition> load(const QString& path);

  // For every track (index as in tracks): where it is drawn. Empty for
  // tracks that are not video.
  std::vector<std::vector<VisibleSpan>> visibleSpans() const;
};

}  // namespace media
