// The file format of a reference movie: a movie composed of segments of other
// movies' tracks, which refers to their media instead of copying it, so that
// composing costs a few hundred bytes whatever the size of the sources.
//
// The file is UTF-8 text, one item per line, fields separated by one space:
//
//   PLENOVA-REFERENCE-MOVIE 1
//   track <kind> <width> <height> <frameRate>
//   segment <sourceTrack> <startSeconds> <durationSeconds> <sourcePath>
//   ...
//   end
//
// - The first line is the magic and the format version; a reader recognises a
//   reference movie by this line alone (file names need not have an extension)
//   and refuses versions it does not know.
// - "track" starts a new track (tracks are numbered from 1 in file order).
//   kind is a four-character media type ("vide" or "soun"); width and height
//   are Integer pixels and frameRate frames per second (0 for sound).
// - "segment" appends to the last track the part [start, start + duration) of
//   track sourceTrack (from 1) of the movie in sourcePath, which is a media
//   file or another reference movie. Numbers are decimal, "." as the decimal
//   point. sourcePath is absolute and percent-encoded (every byte of its UTF-8
//   form that is not a printable ASCII character other than "%", and the
//   space, is written as %XX), so paths with spaces, tabs or line breaks
//   survive. Where the source holds less than the duration, the track shows
//   nothing for the rest of the segment; the track still lasts the sum of its
//   segments' durations. A segment whose end, or a track whose sum of
//   durations, is not a finite number is refused.
// - "end" closes the file; a file without it is truncated and is refused.
//   Only empty lines may follow it.
// - A file is at most kMaxFileBytes long; a longer one is refused unread.
//
// Any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <limits>
#include <optional>
#include <vector>

namespace media {

struct ReferenceSegment {
  QString sourcePath;
  int sourceTrack = 1;
  double startSeconds = 0;
  double durationSeconds = 0;
};

struct ReferenceTrack {
  QString kind;  // "vide" or "soun"
  int width = 0;
  int height = 0;
  double frameRate = 0;
  std::vector<ReferenceSegment> segments;
};

struct ReferenceMovieFormat {
  static constexpr const char* kMagic = "PLENOVA-REFERENCE-MOVIE";
  static constexpr int kVersion = 1;
  // A reference movie is a few hundred bytes; this bound keeps a large media
  // file that happens to start like one from being read whole.
  static constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

  // What one read may take; a file past any of them is refused as soon as
  // that is known, before the rest is read or parsed.
  struct Limits {
    qint64 bytes = kMaxFileBytes;
    qsizetype tracks = std::numeric_limits<qsizetype>::max();
    qsizetype segments = std::numeric_limits<qsizetype>::max();  // over all tracks
  };
  enum class Refusal { None, Unreadable, OverLimits };

  // True when the file starts with the magic line (of any version).
  static bool isReferenceMovie(const QString& path);
  // Null when the file is not a reference movie of a known version, is
  // damaged or is past the limits; *why (when given) says which.
  static std::optional<std::vector<ReferenceTrack>> read(const QString& path);
  static std::optional<std::vector<ReferenceTrack>> read(const QString& path, const Limits& limits,
                                                         Refusal* why);
  static std::optional<std::vector<ReferenceTrack>> parse(const QByteArray& text);
  static std::optional<std::vector<ReferenceTrack>> parse(const QByteArray& text,
                                                          const Limits& limits, Refusal* why);
  static QByteArray serialise(const std::vector<ReferenceTrack>& tracks);
  // Writes the whole file atomically (a reader never sees half of it). Fails,
  // writing nothing, when the reader would refuse the file.
  static bool write(const QString& path, const std::vector<ReferenceTrack>& tracks);
};

}  // namespace media
