// An editable movie: an existing movie opened as a source of track segments,
// or a new reference movie being composed in a file. Composing never copies
// media: the new movie refers to its sources, so it costs the same for a 10 MB
// and a 10 GB source. Event-loop thread (any single thread).
#pragma once

#include <QString>
#include <memory>

namespace media {

class EditableMovie {
 public:
  // An existing movie (media file or reference movie); null when unreadable.
  static std::unique_ptr<EditableMovie> open(const QString& path);
  // A new, empty movie that will be stored in path; null when the file cannot
  // be created.
  static std::unique_ptr<EditableMovie> create(const QString& path);
  // Releasing a created movie writes it completely to its file.
  virtual ~EditableMovie() = default;

  virtual int baseWidth() const = 0;
  virtual int baseHeight() const = 0;
  virtual double durationSeconds() const = 0;
  virtual int trackCount() const = 0;
  virtual QString trackMediaType(int track) const = 0;
  virtual double trackFrameRate(int track) const = 0;

  // New tracks of a created movie; they return the new track's number, or 0
  // when this movie cannot take tracks.
  virtual int addVideoTrack(int width, int height, double frameRate) = 0;
  virtual int addSoundTrack() = 0;
  // Appends the segment [startSeconds, startSeconds + durationSeconds) of the
  // source's track to the end of this movie's track. A segment longer than
  // what the source holds plays what there is and then nothing of that track.
  virtual bool appendSegment(int track, const EditableMovie& source, int sourceTrack,
                             double startSeconds, double durationSeconds, bool copyMedia,
                             bool showProgress) = 0;
  // Writes a created movie to its file now (release does it too).
  virtual bool save() = 0;
};

}  // namespace media
