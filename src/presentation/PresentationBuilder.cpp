// Module1::StartPlayers: builds the presentation window from the display
// records and the video mode, composing one temporary looping movie of the
// loop length per container. Event-loop thread only.
#include <QPointer>
#include <cmath>
#include <memory>

#include "core/Module1.h"
#include "core/kxMonitorSelector.h"
#include "link/winWaiting.h"
#include "platform/CooperativeThread.h"
#include "platform/Cursor.h"
#include "platform/media/EditableMovie.h"
#include "platform/media/Movie.h"
#include "platform/media/MoviePlayer.h"
#include "presentation/kxQTMovieContainer.h"
#include "presentation/winBackground.h"

namespace {

constexpr double kFillerFrameRate = 1.0;
constexpr int kFillerVideoTrack = 1;
// A loop shorter than this leaves the decoders no frame to show in a pass, so
// they would only spin through empty passes; such a loop gets no movies.
constexpr double kShortestLoopSeconds = 0.001;

enum class Composition { Composed, Failed, Abandoned };

// Set while this build's window is still the running presentation: Escape or
// a stop message handled during a yield point may have closed it.
bool stillBuilding(const QPointer<winBackground>& presentation) {
  return !presentation.isNull() && Module1::ThePresentation.data() == presentation.data();
}

// The filler video track first (so that a source shorter than the loop shows
// the filler's black below it), then the source's video tracks and, when
// soundWanted, its sound tracks, every segment cut at loopSeconds. The new
// movie refers to the sources' media and is complete in its file once saved.
Composition composeTemporaryMovie(const platform::FileRef& sourceFile,
                                  const platform::FileRef& temporaryFile, double loopSeconds,
                                  bool soundWanted, const QPointer<winBackground>& presentation) {
  auto source = media::EditableMovie::open(sourceFile.absolutePath());
  if (!source) {
    return Composition::Failed;
  }
  auto composed = media::EditableMovie::create(temporaryFile.absolutePath());
  if (!composed) {
    return Composition::Failed;
  }
  auto failed = [&] {
    composed.reset();
    temporaryFile.deleteItem();  // no half-composed movie is left to be taken for a good one
    return Composition::Failed;
  };
  auto filler = media::EditableMovie::open(Module1::fillerMovieFile.absolutePath());
  if (!filler) {
    return failed();
  }

  const int baseWidth = source->baseWidth();
  const int baseHeight = source->baseHeight();
  const int fillerTrack = composed->addVideoTrack(baseWidth, baseHeight, kFillerFrameRate);
  if (fillerTrack == 0 || !composed->appendSegment(fillerTrack, *filler, kFillerVideoTrack, 0.0,
                                                   loopSeconds, false, false)) {
    return failed();
  }

  for (int k = 1; k <= source->trackCount(); ++k) {
    const QString mediaType = source->trackMediaType(k);
    if (mediaType == QLatin1String("vide")) {
      const int track = composed->addVideoTrack(baseWidth, baseHeight, source->trackFrameRate(k));
      if (track == 0 || !composed->appendSegment(track, *source, k, 0.0, loopSeconds,
                                                 Module1::CopyMovieData, false)) {
        return failed();
      }
    } else if (mediaType == QLatin1String("soun") && soundWanted) {
      const int track = composed->addSoundTrack();
      if (track == 0 || !composed->appendSegment(track, *source, k, 0.0, loopSeconds,
                                                 Module1::CopyMovieData, false)) {
        return failed();
      }
    }
    platform::yieldPoint();
    if (!stillBuilding(presentation)) {
      return Composition::Abandoned;
    }
  }

  if (!composed->save()) {
    return failed();
  }
  return Composition::Composed;
}

// One container: created, counted, embedded, given its movie when the source
// display has a video, then placed. False when the presentation was closed
// while the movie was being composed.
bool buildContainer(const QPointer<winBackground>& presentation, int containerNumber,
                    const kxMonitorSelector* sourceDisplay, bool soundWanted, double loopSeconds,
                    const QRect& bounds) {
  auto* container = new kxQTMovieContainer(presentation.data());
  // Appended and counted with no yield between, so the two always agree.
  presentation->QuickTimeVideoArray.append(container);
  presentation->QuickTimeVideos += 1;
  container->move(0, 0);

  // A loop length that is not a finite number of at least a millisecond cannot
  // make a looping movie; such a build gives every container no movie.
  const bool loopUsable = std::isfinite(loopSeconds) && loopSeconds >= kShortestLoopSeconds;
  if (loopUsable && sourceDisplay != nullptr && !sourceDisplay->SelectedMovie.isNone() &&
      sourceDisplay->SelectedMovie.exists()) {
    const platform::FileRef temporaryFile =
        Module1::TemporaryFolder.child(QStringLiteral("tmp_") + QString::number(containerNumber));
    const Composition result = composeTemporaryMovie(sourceDisplay->SelectedMovie, temporaryFile,
                                                     loopSeconds, soundWanted, presentation);
    if (result == Composition::Abandoned) {
      return false;
    }
    if (result == Composition::Composed) {
      if (auto movie = media::Movie::open(temporaryFile.absolutePath())) {
        container->kxMoviePlayer()->setMovie(std::move(movie));
      }
    }
  }

  container->placeAt(bounds.left(), bounds.top(), bounds.width(), bounds.height());
  return true;
}

const kxMonitorSelector* display(int i) {
  return i >= 0 && i < Module1::TheDisplayArray.size() ? Module1::TheDisplayArray[i] : nullptr;
}

QRect displayBounds(const kxMonitorSelector* d) {
  if (d == nullptr) {
    return {};
  }
  return {d->RealLeft - Module1::BackgroundLeft, d->RealTop - Module1::BackgroundTop, d->RealWidth,
          d->RealHeight};
}

}  // namespace

namespace Module1 {

void StartPlayers(double D) {
  ClearTempFiles();

  QPointer<winBackground> presentation = new winBackground();
  ThePresentation = presentation.data();
  presentation->hide();

  if (VideoMode == 0 || VideoMode == 1) {
    const bool mirrored = VideoMode == 1;
    for (int i = 0; i < InitialScreenCount; ++i) {
      const kxMonitorSelector* own = display(i);
      const kxMonitorSelector* source = mirrored ? display(0) : own;
      const bool soundWanted = source != nullptr && source->Audio && (!mirrored || i == 0);
      if (!buildContainer(presentation, i, source, soundWanted, D, displayBounds(own))) {
        return;
      }
      platform::yieldPoint();
      if (!stillBuilding(presentation)) {
        return;
      }
    }
  } else {
    const kxMonitorSelector* source = display(0);
    const bool soundWanted = source != nullptr && source->Audio;
    if (!buildContainer(presentation, 0, source, soundWanted, D,
                        QRect(0, 0, presentation->width(), presentation->height()))) {
      return;
    }
  }

  if (CursorVisible) {
    platform::Cursor::hide();
    CursorVisible = false;
  }
  ResyncCount = 0;
  DeSynced = 9;
  presentation->show();
  if (TheWaitingWindow) {
    TheWaitingWindow->hide();
  }
  presentation->StartPlayers()->setSingleShot(true);
  presentation->StartPlayers()->start();
}

}  // namespace Module1
