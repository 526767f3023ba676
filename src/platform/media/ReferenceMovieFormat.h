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
//   segments' durations.
// - "end" closes the file; a file without it is truncated and is refused.
//
// Any thread.
#pragma once

#include <QByteArray>
#include <QString>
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

  // True when the file starts with the magic line (of any version).
  static bool isReferenceMovie(const QString& path);
  // Null when the file is not a reference movie of a known version or is damaged.
  static std::optional<std::vector<ReferenceTrack>> read(const QString& path);
  static std::optional<std::vector<ReferenceTrack>> parse(const QByteArray& text);
  static QByteArray serialise(const std::vector<ReferenceTrack>& tracks);
  // Writes the whole file atomically (a reader never sees half of it).
  static bool write(const QString& path, const std::vector<ReferenceTrack>& tracks);
};

}  // namespace media
