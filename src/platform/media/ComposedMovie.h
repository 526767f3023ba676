// The Movie behind Movie::open: a composition resolved from a media file or a
// reference movie. The player reads its composition to plan its decoders.
// Immutable; any thread.
#pragma once

#include "platform/media/Composition.h"
#include "platform/media/Movie.h"

namespace media {

class ComposedMovie final : public Movie {
 public:
  explicit ComposedMovie(Composition composition) : c_(std::move(composition)) {}

  const Composition& composition() const { return c_; }

  QString path() const override { return c_.path; }
  int baseWidth() const override { return c_.baseWidth; }
  int baseHeight() const override { return c_.baseHeight; }
  double durationSeconds() const override { return c_.durationSeconds; }
  int trackCount() const override { return static_cast<int>(c_.tracks.size()); }
  QString trackMediaType(int track) const override;
  double trackFrameRate(int track) const override;
  QImage pictureAt(double seconds) const override;

 private:
  Composition c_;
};

}  // namespace media
