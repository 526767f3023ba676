// A movie opened from a file: a media file FFmpeg can read, or a reference
// movie (see ReferenceMovieFormat.h). Immutable once opened, so one Movie may
// be shared by several players and threads.
#pragma once

#include <QImage>
#include <QString>
#include <memory>

namespace media {

class Movie {
 public:
  // Null when the file is missing, unreadable or not a movie; never throws.
  static std::shared_ptr<const Movie> open(const QString& path);
  virtual ~Movie() = default;

  virtual QString path() const = 0;
  // The natural picture size, sample aspect ratio applied (0 x 0 without video).
  virtual int baseWidth() const = 0;
  virtual int baseHeight() const = 0;
  virtual double durationSeconds() const = 0;
  // Tracks are numbered from 1.
  virtual int trackCount() const = 0;
  virtual QString trackMediaType(int track) const = 0;  // "vide", "soun" or another code
  virtual double trackFrameRate(int track) const = 0;   // 0 for a track without pictures
  // The exact frame shown at that time, of the topmost video track that has
  // one; a null image when there is none. At the movie's size, or, when that
  // holds more than kMaxPicturePixels, scaled down to as many, keeping its
  // shape: a movie as large as a wall is not made into a picture of a wall's
  // size (hundreds of MB, seconds to make) only to be shown in a tile.
  virtual QImage pictureAt(double seconds) const = 0;
  static constexpr qint64 kMaxPicturePixels = 3840 * 2160;
};

}  // namespace media
