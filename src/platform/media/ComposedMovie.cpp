#include "platform/media/ComposedMovie.h"

#include <algorithm>
#include <cmath>

#include "platform/media/FrameConverter.h"
#include "platform/media/StreamDecoder.h"

namespace media {

std::shared_ptr<const Movie> Movie::open(const QString& path) {
  auto c = Composition::load(path);
  if (!c) return nullptr;
  return std::make_shared<ComposedMovie>(std::move(*c));
}

QString ComposedMovie::trackMediaType(int track) const {
  if (track < 1 || track > trackCount()) return {};
  return c_.tracks[track - 1].kind;
}

double ComposedMovie::trackFrameRate(int track) const {
  if (track < 1 || track > trackCount()) return 0;
  return c_.tracks[track - 1].frameRate;
}

QImage ComposedMovie::pictureAt(double seconds) const {
  if (!std::isfinite(seconds)) return {};
  // Topmost first; a track whose media cannot give the frame lets the one below show.
  for (size_t k = c_.tracks.size(); k-- > 0;) {
    const ComposedTrack& t = c_.tracks[k];
    if (t.kind != QLatin1String("vide")) continue;
    for (const Piece& p : t.pieces) {
      if (seconds < p.movieStartSeconds || seconds >= p.movieEndSeconds()) continue;
      MediaError err = MediaError::None;
      auto decoder =
          StreamDecoder::open(p.mediaPath, p.streamIndex, StreamDecoder::Threads::Adaptive, &err);
      if (!decoder) continue;
      FramePtr frame;
      double frameSeconds = 0;
      if (decoder->frameAt(p.sourceSecondsAt(seconds), &frame, &frameSeconds) != MediaError::None)
        continue;
      // Its threads and the frame it read past the time go before the
      // picture is converted: a frame may be hundreds of MB.
      decoder.reset();
      QSize size(t.width, t.height);
      if (size.isEmpty()) size = QSize(frame->width, frame->height);
      const double pixels = double(size.width()) * size.height();
      if (pixels > kMaxPicturePixels) {
        // Scaled straight from the decoded frame, never made at full size.
        const double scale = std::sqrt(kMaxPicturePixels / pixels);
        size = QSize(std::max(1, static_cast<int>(size.width() * scale)),
                     std::max(1, static_cast<int>(size.height() * scale)));
      }
      FrameConverter converter;
      QImage image = converter.convert(frame.get(), size);
      if (!image.isNull()) return image;
    }
  }
  return {};
}

}  // namespace media
