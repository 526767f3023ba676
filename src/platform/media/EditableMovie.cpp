#include "platform/media/EditableMovie.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

#include "platform/media/Composition.h"
#include "platform/media/ReferenceMovieFormat.h"

namespace media {

namespace {

// What appending needs to know of a source, whichever way it was made.
class EditableMovieBase : public EditableMovie {
 public:
  virtual QString sourcePath() const = 0;
};

const QString kVideo = QStringLiteral("vide");
const QString kSound = QStringLiteral("soun");

// An existing movie, used as a source of segments; never changed.
class OpenedMovie final : public EditableMovieBase {
 public:
  explicit OpenedMovie(Composition c) : c_(std::move(c)) {}

  QString sourcePath() const override { return c_.path; }
  int baseWidth() const override { return c_.baseWidth; }
  int baseHeight() const override { return c_.baseHeight; }
  double durationSeconds() const override { return c_.durationSeconds; }
  int trackCount() const override { return static_cast<int>(c_.tracks.size()); }
  QString trackMediaType(int track) const override {
    return valid(track) ? c_.tracks[track - 1].kind : QString();
  }
  double trackFrameRate(int track) const override {
    return valid(track) ? c_.tracks[track - 1].frameRate : 0.0;
  }
  int addVideoTrack(int, int, double) override { return 0; }
  int addSoundTrack() override { return 0; }
  bool appendSegment(int, const EditableMovie&, int, double, double, bool, bool) override {
    return false;
  }
  bool save() override { return true; }

 private:
  bool valid(int track) const { return track >= 1 && track <= trackCount(); }
  Composition c_;
};

// A new reference movie being composed; written to its file on save and on release.
class CreatedMovie final : public EditableMovieBase {
 public:
  explicit CreatedMovie(QString path) : path_(std::move(path)) {}
  ~CreatedMovie() override {
    if (dirty_) save();
  }

  QString sourcePath() const override {
    if (dirty_) const_cast<CreatedMovie*>(this)->save();
    return path_;
  }
  int baseWidth() const override {
    int w = 0;
    for (const auto& t : tracks_)
      if (t.kind == kVideo) w = std::max(w, t.width);
    return w;
  }
  int baseHeight() const override {
    int h = 0;
    for (const auto& t : tracks_)
      if (t.kind == kVideo) h = std::max(h, t.height);
    return h;
  }
  double durationSeconds() const override {
    double d = 0;
    for (double seconds : trackSeconds_) d = std::max(d, seconds);
    return d;
  }
  int trackCount() const override { return static_cast<int>(tracks_.size()); }
  QString trackMediaType(int track) const override {
    return valid(track) ? tracks_[track - 1].kind : QString();
  }
  double trackFrameRate(int track) const override {
    return valid(track) ? tracks_[track - 1].frameRate : 0.0;
  }

  int addVideoTrack(int width, int height, double frameRate) override {
    if (width < 0 || height < 0 || !std::isfinite(frameRate) || frameRate < 0) return 0;
    tracks_.push_back(ReferenceTrack{kVideo, width, height, frameRate, {}});
    trackSeconds_.push_back(0);
    dirty_ = true;
    return trackCount();
  }
  int addSoundTrack() override {
    tracks_.push_back(ReferenceTrack{kSound, 0, 0, 0, {}});
    trackSeconds_.push_back(0);
    dirty_ = true;
    return trackCount();
  }

  // The copy-media flag is taken as false: media is never copied, the new
  // movie refers to its source (the program passes false in any case).
  // Progress is never shown: appending takes no noticeable time.
  bool appendSegment(int track, const EditableMovie& source, int sourceTrack, double startSeconds,
                     double durationSeconds, bool /*copyMedia*/, bool /*showProgress*/) override {
    const auto* src = dynamic_cast<const EditableMovieBase*>(&source);
    if (!src || src == this || !valid(track) || sourceTrack < 1 ||
        sourceTrack > source.trackCount() || !std::isfinite(startSeconds) || startSeconds < 0 ||
        !std::isfinite(durationSeconds) || durationSeconds < 0)
      return false;
    if (source.trackMediaType(sourceTrack) != tracks_[track - 1].kind) return false;
    // Times past the largest double would make the movie's times infinite.
    const double trackSeconds = trackSeconds_[track - 1] + durationSeconds;
    if (!std::isfinite(startSeconds + durationSeconds) || !std::isfinite(trackSeconds))
      return false;
    const QString srcPath = QFileInfo(src->sourcePath()).absoluteFilePath();
    tracks_[track - 1].segments.push_back(
        ReferenceSegment{srcPath, sourceTrack, startSeconds, durationSeconds});
    trackSeconds_[track - 1] = trackSeconds;
    dirty_ = true;
    return true;
  }

  // Writes nothing that would not open again: a movie whose file would be
  // refused (too large, or past what loading may cost over the movies it
  // names) fails here, so that its maker knows it has no movie.
  bool save() override {
    if (!Composition::loadReferenceText(path_, ReferenceMovieFormat::serialise(tracks_)))
      return false;
    if (!ReferenceMovieFormat::write(path_, tracks_)) return false;
    dirty_ = false;
    return true;
  }

 private:
  bool valid(int track) const { return track >= 1 && track <= trackCount(); }

  QString path_;
  std::vector<ReferenceTrack> tracks_;
  std::vector<double> trackSeconds_;  // each track's sum of durations
  bool dirty_ = false;                // tracks_ differ from the file
};

}  // namespace

std::unique_ptr<EditableMovie> EditableMovie::open(const QString& path) {
  auto c = Composition::load(path);
  if (!c) return nullptr;
  return std::make_unique<OpenedMovie>(std::move(*c));
}

std::unique_ptr<EditableMovie> EditableMovie::create(const QString& path) {
  auto movie = std::make_unique<CreatedMovie>(QFileInfo(path).absoluteFilePath());
  if (!movie->save()) return nullptr;
  return movie;
}

}  // namespace media
