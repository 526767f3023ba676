#include "presentation/kxQTMovieContainer.h"

#include <QMouseEvent>
#include <QTimer>

#include "core/Module1.h"
#include "core/Rounding.h"
#include "platform/media/MoviePlayer.h"

namespace {
// The movie player keeps a strip of this height below the picture.
constexpr int kControllerStripPixels = 16;
}  // namespace

// The canvas draws nothing, so the player shows through it; it only catches
// the clicks of the whole container.
class kxQTMovieContainer::ClickCanvas : public QWidget {
 public:
  explicit ClickCanvas(kxQTMovieContainer* owner) : QWidget(owner), owner_(owner) {
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    const QPoint at = event->position().toPoint();
    if (owner_->Canvas1_MouseDown(at.x(), at.y())) {
      event->accept();
    } else {
      event->ignore();
    }
  }

 private:
  kxQTMovieContainer* owner_;
};

kxQTMovieContainer::kxQTMovieContainer(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("kxQTMovieContainer"));
  // No background of its own: the presentation window's black shows wherever
  // the player does not cover the container.
  setAutoFillBackground(false);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  setGeometry(0, 0, kDesignWidth, kDesignHeight);

  player_ = new media::MoviePlayer(this);
  player_->setObjectName(QStringLiteral("kxMoviePlayer"));
  player_->setGeometry(0, 0, kDesignWidth, kDesignHeight);
  player_->setLooping(true);
  // The bottom 16 pixels that ResizeMovieController adds are the player's
  // controller strip: the picture fills the fitted area above it.
  player_->setControllerStripPixels(kControllerStripPixels);
  connect(player_, &media::MoviePlayer::played, this, &kxQTMovieContainer::kxMoviePlayer_Play);
  connect(player_, &media::MoviePlayer::stopped, this, &kxQTMovieContainer::kxMoviePlayer_Stop);
  kxMoviePlayer_Open();

  // Created after the player, so it lies above it and receives every click.
  canvas_ = new ClickCanvas(this);
  canvas_->setObjectName(QStringLiteral("Canvas1"));
  canvas_->setGeometry(0, 0, kDesignWidth, kDesignHeight);

  Event_Open();
}

kxQTMovieContainer::~kxQTMovieContainer() {
  // The player outlives this part of the object while QWidget deletes its
  // children; a stop it reports then must not reach the handlers here.
  player_->disconnect(this);
}

void kxQTMovieContainer::placeAt(int left, int top, int width, int height) {
  move(left, top);
  resize(width, height);
  canvas_->setGeometry(rect());
  ResizeMovieController();
}

void kxQTMovieContainer::ResizeMovieController() {
  if (!player_->hasMovie()) {
    player_->hide();
    return;
  }
  const auto movie = player_->movie();
  const double baseWidth = movie->baseWidth();
  const double baseHeight = movie->baseHeight();
  const double containerWidth = width();
  const double containerHeight = height();
  const double movieAspect = baseWidth / baseHeight;
  const double containerAspect = containerWidth / containerHeight;

  int playerWidth = player_->width();
  int playerHeight = player_->height();
  if (containerAspect < movieAspect) {
    playerWidth = width();
    playerHeight = Convert(baseHeight * (containerWidth / baseWidth));
  } else if (movieAspect < containerAspect) {
    playerHeight = height();
    playerWidth = Convert(baseWidth * (containerHeight / baseHeight));
  } else if (movieAspect == containerAspect) {
    playerHeight = height();
    playerWidth = width();
  }
  // Otherwise an aspect ratio that is not a number: the player keeps its size.

  const int top = Convert(containerHeight / 2.0 - playerHeight / 2.0);
  const int left = Convert(containerWidth / 2.0 - playerWidth / 2.0);
  player_->setGeometry(left, top, playerWidth, playerHeight + kControllerStripPixels);
  player_->show();
}

void kxQTMovieContainer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  canvas_->setGeometry(rect());  // the canvas always covers the whole container
  Event_Resized();
}

void kxQTMovieContainer::kxMoviePlayer_Open() {
  ResizeMovieController();
}

void kxQTMovieContainer::kxMoviePlayer_Play() {}

void kxQTMovieContainer::kxMoviePlayer_Stop() {
  // Played again so that a player that stops for any reason resumes looping.
  // The replay waits for the next turn of the event loop and happens at most
  // once per turn, and only with a movie that has something to play, so a
  // player that cannot play does not spin in a stop-and-play loop.
  if (replayPending_ || !player_->hasMovie() || !(player_->movie()->durationSeconds() > 0.0)) {
    return;
  }
  replayPending_ = true;
  QTimer::singleShot(0, this, [this] {
    replayPending_ = false;
    if (player_->hasMovie() && !player_->isPlaying()) {
      player_->play();
    }
  });
}

bool kxQTMovieContainer::Canvas1_MouseDown(int /*x*/, int /*y*/) {
  Module1::ClosePresentation();
  return true;
}

void kxQTMovieContainer::Event_Resized() {
  ResizeMovieController();
}

void kxQTMovieContainer::Event_Open() {
  ResizeMovieController();
}
