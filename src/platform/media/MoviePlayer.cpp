#include "platform/media/MoviePlayer.h"

#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <cmath>
#include <functional>
#include <vector>

#include "platform/media/ComposedMovie.h"
#include "platform/media/FrameConverter.h"
#include "platform/sound/SoundMixer.h"
#include "platform/sound/SoundOutput.h"
#include "platform/sound/SoundTrackWorker.h"
#include "platform/media/TimeBase.h"
#include "platform/media/VideoTrackWorker.h"
#include "platform/media/WindowPresenter.h"

namespace media {

namespace {
std::atomic<bool> soundEnabledForAll{true};
// Without a frame due sooner, the player still looks for new frames this often.
constexpr int kIdleRefreshMs = 10;

// Calls back when the window it watches is exposed, before Qt repaints and
// flushes it.
class ExposeWatch : public QObject {
 public:
  explicit ExposeWatch(std::function<void()> exposed) : exposed_(std::move(exposed)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose) exposed_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> exposed_;
};
}  // namespace

class MoviePlayer::Engine {
 public:
  ~Engine() { stopSound(); }

  Engine(MoviePlayer* widget, std::shared_ptr<platform::Clock> clock)
      : widget_(widget), timeBase_(std::make_shared<TimeBase>(std::move(clock))) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, widget, [this] { refresh(); });
  }

  void setMovie(std::shared_ptr<const Movie> movie) {
    timer_.stop();
    stopSound();
    videoTracks_.clear();  // joins the workers
    movie_ = std::move(movie);
    composed_ = dynamic_cast<const ComposedMovie*>(movie_.get());
    shownPicture_.reset();
    image_ = QImage();
    imageOf_.reset();
    timeBase_->reset(composed_ ? composed_->durationSeconds() : 0.0);
    if (composed_) {
      const Composition& c = composed_->composition();
      const auto spans = c.visibleSpans();
      for (size_t k = spans.size(); k-- > 0;) {  // topmost first
        if (spans[k].empty()) continue;
        videoTracks_.push_back(
            std::make_unique<VideoTrackWorker>(spans[k], c.durationSeconds, timeBase_));
      }
      startSound(c);
    }
    holdImages();
    restartDecoders();
    widget_->update();
  }

  const std::shared_ptr<const Movie>& movie() const { return movie_; }

  void setLooping(bool looping) {
    if (looping == timeBase_->looping()) return;
    timeBase_->setLooping(looping);
    restartDecoders();
  }
  bool looping() const { return timeBase_->looping(); }

  bool play() {
    if (!movie_) return false;
    shown();
    const std::uint64_t serial = timeBase_->snapshot().serial;
    if (!timeBase_->play()) return false;
    if (timeBase_->snapshot().serial != serial) restartDecoders();
    refresh();
    return true;
  }
  bool stop() {
    const bool wasPlaying = timeBase_->stop();
    refresh();
    syncBackingStore();
    return wasPlaying;
  }
  bool isPlaying() const { return timeBase_->snapshot().playing; }

  double position() const { return movie_ ? timeBase_->position() : 0.0; }
  void setPosition(double seconds) {
    if (!movie_) return;
    timeBase_->setPosition(seconds, nullptr);
    restartDecoders();
  }

  // The picture on screen is painted again at the new size.
  void resized() {
    holdImages();
    widget_->update();
  }

  // The presenter learns what kind of window the player is in before it
  // plays, so that the first frame can go straight into it.
  void shown() {
    WindowPresenter* presenter = hold_ ? WindowPresenter::instance() : nullptr;
    if (presenter && widget_->isVisible())
      if (QWindow* window = widget_->window()->windowHandle()) presenter->learnWindow(window);
  }

  // Takes the frame due now, if any, and plans the next look.
  void refresh() {
    if (!movie_) return;
    TimeBase::Snapshot now = timeBase_->snapshot();
    if (now.ended) {
      timeBase_->stop();
      now = timeBase_->snapshot();
      emit widget_->stopped();
    }
    if (now.serial != requestedSerial_) {
      restartDecoders();
      now = timeBase_->snapshot();
    }
    VideoTrackWorker* drawn = nullptr;
    for (auto& w : videoTracks_) {
      if (w->drawnAt(now.positionSeconds)) {
        drawn = w.get();
        break;
      }
    }
    // Frames of the tracks not drawn now go by unseen.
    for (auto& w : videoTracks_)
      if (w.get() != drawn) w->frameAt(now.serial, now.unwrappedSeconds);
    double nextSeconds = -1;
    if (!drawn) {
      if (shownPicture_) {
        shownPicture_.reset();
        widget_->update();
      }
    } else if (auto frame = drawn->frameAt(now.serial, now.unwrappedSeconds)) {
      // Only the frame that is due is converted, once, when it is painted.
      if (frame->picture != shownPicture_) {
        shownPicture_ = std::move(frame->picture);
        ++picturesShown_;
        if (!now.playing || !presentDirectly()) widget_->update();
      }
      if (auto next = drawn->nextFrameStart(now.serial, now.unwrappedSeconds))
        nextSeconds = *next - now.unwrappedSeconds;
    }
    int delayMs = kIdleRefreshMs;
    if (now.playing && nextSeconds >= 0)
      delayMs = std::clamp(static_cast<int>(std::ceil(nextSeconds * 1000)), 0, kIdleRefreshMs);
    timer_.start(delayMs);
  }

  QImage currentFrameImage() {
    refresh();
    return imageOfShown();
  }
  std::uint64_t picturesShown() const { return picturesShown_; }

  QRect pictureRect() const {
    const QRect area = widget_->rect().adjusted(
        0, 0, 0, -std::min(widget_->controllerStripPixels(), widget_->height()));
    if (!composed_ || composed_->baseWidth() <= 0 || composed_->baseHeight() <= 0) return area;
    QSize fitted(composed_->baseWidth(), composed_->baseHeight());
    fitted.scale(area.size(), Qt::KeepAspectRatio);
    QRect r(QPoint(0, 0), fitted);
    r.moveCenter(area.center());
    return r;
  }

  void paint(QPainter& painter) {
    const QRect r = pictureRect();
    if (!shownPicture_ || r.isEmpty()) {
      painter.fillRect(widget_->rect(), Qt::black);
      return;
    }
    for (const QRect& border : QRegion(widget_->rect()).subtracted(r))
      painter.fillRect(border, Qt::black);
    if (convertOntoDevice(painter, r)) return;
    const QImage& image = imageOfShown();
    if (!image.isNull()) painter.drawImage(r.topLeft(), image);
  }

 private:
  // Pictures are converted at the size they are drawn and never larger: a
  // movie whose fitted picture is empty (2,000,000 x 1 in any control) has
  // none converted and draws nothing.
  const QImage& imageOfShown() {
    const QSize size = pictureRect().size();
    if (!shownPicture_ || size.isEmpty()) {
      image_ = QImage();
      imageOf_.reset();
    } else if (imageOf_ != shownPicture_ || image_.size() != size) {
      // The picture it replaces is let go first, so that the new one is made
      // in its memory rather than in fresh memory (page faults for 8 MB at
      // 1080p: 70-130 ms on a loaded machine, the first time a player shows a
      // second picture).
      image_ = QImage();
      imageOf_.reset();
      image_ = converter_.convert(shownPicture_.get(), size);
      imageOf_ = shownPicture_;
    }
    return image_;
  }

  // On a window's backing store the picture is converted straight into the
  // pixels that are presented: no picture of our own, no copy. Only where the
  // whole picture is ours to paint, unscaled.
  bool convertOntoDevice(QPainter& painter, const QRect& r) {
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image) return false;
    auto* target = static_cast<QImage*>(device);
    const QImage::Format format = target->format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
        format != QImage::Format_ARGB32_Premultiplied)
      return false;
    const QTransform transform = painter.deviceTransform();
    if (transform.type() > QTransform::TxTranslate) return false;
    const QRect dest = transform.mapRect(r);
    if (!target->rect().contains(dest)) return false;
    const QRegion clip = engine->systemClip();
    if (!clip.isEmpty() && !QRegion(dest).subtracted(clip).isEmpty()) return false;
    const qsizetype stride = target->bytesPerLine();
    uchar* origin = target->bits() + dest.y() * stride + dest.x() * 4;
    return converter_.convertInto(shownPicture_.get(), dest.size(), origin,
                                  static_cast<int>(stride));
  }

  // While playing, a picture the player has all to itself on screen is put
  // into its window directly, converted once for every player showing the
  // same picture at the same size, without a paint through Qt. The window's
  // backing store then holds an older picture; it is painted again before Qt
  // could show it: when the window is exposed, and when playing stops.
  bool presentDirectly() {
    WindowPresenter* presenter = WindowPresenter::instance();
    if (!presenter || !shownPicture_ || !widget_->isVisible()) return false;
    QWidget* top = widget_->window();
    QWindow* window = top->windowHandle();
    if (!window || !window->isExposed() || top->devicePixelRatioF() != 1.0) return false;
    const QRect r = pictureRect();
    if (r.isEmpty() || !uncovered(r)) return false;
    if (!presenter->show(window, widget_->mapTo(top, r.topLeft()), r.size(), shownPicture_))
      return false;
    watchExposes(window);
    backingStale_ = true;
    return true;
  }

  // The pictures put directly at the size this player draws at are made
  // while it has a movie and that size, before it plays: made during
  // playback, writing into them for the first time and waiting for the
  // server to attach them would cost frames.
  void holdImages() {
    WindowPresenter* presenter = videoTracks_.empty() ? nullptr : WindowPresenter::instance();
    const QSize size = presenter ? pictureRect().size() : QSize();
    if (size == heldSize_) return;
    // The new size held before the old one is let go: pictures both share stay.
    std::unique_ptr<WindowPresenter::Hold> hold;
    if (presenter && !size.isEmpty()) hold = presenter->holdImages(size);
    hold_ = std::move(hold);
    heldSize_ = hold_ ? size : QSize();
  }

  // Nothing but see-through widgets lies over r (in the player), and the
  // window shows all of it.
  bool uncovered(const QRect& r) const {
    for (QObject* child : widget_->children())
      if (auto* w = qobject_cast<QWidget*>(child); w && w->isVisible()) return false;
    if (!widget_->visibleRegion().contains(r)) return false;
    QRect area = r;
    for (const QWidget* w = widget_; !w->isWindow(); w = w->parentWidget()) {
      area.translate(w->pos());  // now in the parent's coordinates
      const QObjectList& siblings = w->parentWidget()->children();
      for (qsizetype i = siblings.indexOf(const_cast<QWidget*>(w)) + 1; i < siblings.size(); ++i) {
        auto* above = qobject_cast<QWidget*>(siblings[i]);
        if (above && !above->isWindow() && above->isVisible() &&
            above->geometry().intersects(area) &&
            !above->testAttribute(Qt::WA_TranslucentBackground))
          return false;
      }
    }
    return true;
  }

  void watchExposes(QWindow* window) {
    if (watched_ == window) return;
    if (watched_ && exposeWatch_) watched_->removeEventFilter(exposeWatch_.get());
    if (!exposeWatch_) exposeWatch_ = std::make_unique<ExposeWatch>([this] { syncBackingStore(); });
    window->installEventFilter(exposeWatch_.get());
    watched_ = window;
  }

  // The picture on screen painted into the backing store again.
  void syncBackingStore() {
    if (!backingStale_) return;
    backingStale_ = false;
    widget_->update();
  }

  // Sound is decoded only where it can be heard: with sound enabled, a sound
  // device, and sound tracks that hold media.
  void startSound(const Composition& c) {
    if (!soundEnabledForAll) return;
    std::vector<const ComposedTrack*> tracks;
    for (const ComposedTrack& t : c.tracks)
      if (t.kind == QLatin1String("soun") && !t.pieces.empty()) tracks.push_back(&t);
    if (tracks.empty()) return;
    std::vector<SoundTrackWorker*> workers;
    for (const ComposedTrack* t : tracks) {
      soundTracks_.push_back(std::make_unique<SoundTrackWorker>(t->pieces, c.durationSeconds));
      workers.push_back(soundTracks_.back().get());
    }
    mixer_ = std::make_unique<SoundMixer>(workers, timeBase_, QAudioFormat::Float);
    // Unbuffered: what the device reads is what it plays, which the measured
    // latency counts on.
    mixer_->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // No sound server to be had: the picture plays on without sound, and
    // nothing is decoded for nobody.
    soundOutput_ = SoundOutput::start(mixer_.get());
    if (!soundOutput_) stopSound();
  }

  void stopSound() {
    soundOutput_.reset();  // stops the pulls first
    mixer_.reset();
    soundTracks_.clear();
  }

  void restartDecoders() {
    const TimeBase::Snapshot now = timeBase_->snapshot();
    requestedSerial_ = now.serial;
    for (auto& w : videoTracks_) w->request(now.serial, now.unwrappedSeconds, timeBase_->looping());
    for (auto& w : soundTracks_) w->request(now.serial, now.unwrappedSeconds, timeBase_->looping());
    if (movie_) timer_.start(0);
  }

  MoviePlayer* widget_;
  std::shared_ptr<TimeBase> timeBase_;
  std::shared_ptr<const Movie> movie_;
  const ComposedMovie* composed_ = nullptr;                     // movie_ as what it is, or null
  std::vector<std::unique_ptr<VideoTrackWorker>> videoTracks_;  // topmost first
  std::vector<std::unique_ptr<SoundTrackWorker>> soundTracks_;
  std::unique_ptr<SoundMixer> mixer_;  // pulled by soundOutput_
  std::unique_ptr<SoundOutput> soundOutput_;
  std::uint64_t requestedSerial_ = 0;
  std::shared_ptr<const AVFrame> shownPicture_;  // the decoded frame on screen
  FrameConverter converter_;
  QImage image_;                            // shownPicture_ as a picture, made only where needed
  std::shared_ptr<const AVFrame> imageOf_;  // what image_ shows
  std::uint64_t picturesShown_ = 0;
  bool backingStale_ = false;  // the picture on screen was put there past the backing store
  std::unique_ptr<WindowPresenter::Hold> hold_;  // keeps the pictures of heldSize_ made
  QSize heldSize_;
  QPointer<QWindow> watched_;  // whose exposes call syncBackingStore()
  std::unique_ptr<ExposeWatch> exposeWatch_;
  QTimer timer_;
};

MoviePlayer::MoviePlayer(QWidget* parent, std::shared_ptr<platform::Clock> clock)
    : QWidget(parent), engine_(std::make_unique<Engine>(this, std::move(clock))) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

MoviePlayer::~MoviePlayer() = default;

void MoviePlayer::setMovie(std::shared_ptr<const Movie> movie) {
  engine_->setMovie(std::move(movie));
}
std::shared_ptr<const Movie> MoviePlayer::movie() const {
  return engine_->movie();
}
bool MoviePlayer::hasMovie() const {
  return engine_->movie() != nullptr;
}

void MoviePlayer::setLooping(bool looping) {
  engine_->setLooping(looping);
}
bool MoviePlayer::looping() const {
  return engine_->looping();
}

void MoviePlayer::play() {
  if (engine_->play()) emit played();
}

void MoviePlayer::stop() {
  if (engine_->stop()) emit stopped();
}

bool MoviePlayer::isPlaying() const {
  return engine_->isPlaying();
}

double MoviePlayer::position() const {
  return engine_->position();
}
void MoviePlayer::setPosition(double seconds) {
  engine_->setPosition(seconds);
}

void MoviePlayer::setSoundEnabledForAll(bool enabled) {
  soundEnabledForAll = enabled;
}

void MoviePlayer::setControllerStripPixels(int pixels) {
  controllerStripPixels_ = std::max(0, pixels);
  engine_->resized();
  update();
}

QImage MoviePlayer::currentFrameImage() {
  return engine_->currentFrameImage();
}

std::uint64_t MoviePlayer::picturesShown() const {
  return engine_->picturesShown();
}

void MoviePlayer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  engine_->paint(painter);
}

void MoviePlayer::resizeEvent(QResizeEvent*) {
  engine_->resized();
}

void MoviePlayer::showEvent(QShowEvent*) {
  engine_->shown();
}

}  // namespace media
