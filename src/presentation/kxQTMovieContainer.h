// One movie area of the presentation window: a looping movie player fitted
// into the area with its aspect ratio kept and centred, under a transparent
// canvas that turns any click on the area into the end of the presentation.
// GUI thread only.
#pragma once

#include <QWidget>

namespace media {
class MoviePlayer;
}

class kxQTMovieContainer : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDesignWidth = 640;
  static constexpr int kDesignHeight = 360;

  explicit kxQTMovieContainer(QWidget* parent = nullptr);
  ~kxQTMovieContainer() override;

  media::MoviePlayer* kxMoviePlayer() const { return player_; }
  QWidget* Canvas1() const { return canvas_; }

  // Places and sizes the container, then fits its movie even when the size
  // did not change (Qt raises no resize event then, and none at all while
  // the window is hidden).
  void placeAt(int left, int top, int width, int height);

  // Fits the player into the container: the movie's aspect ratio kept,
  // centred, then 16 pixels taller; hidden while it has no movie.
  void ResizeMovieController();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void kxMoviePlayer_Open();
  void kxMoviePlayer_Play();
  void kxMoviePlayer_Stop();
  bool Canvas1_MouseDown(int x, int y);
  void Event_Resized();
  void Event_Open();

  class ClickCanvas;
  media::MoviePlayer* player_ = nullptr;
  QWidget* canvas_ = nullptr;
  bool replayPending_ = false;
};
