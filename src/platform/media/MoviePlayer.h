// A movie player control: holds a movie, loops it, and keeps its own time base
// on the program clock. Position = p0 + (now - t0) while playing, wrapped into
// [0, duration) when looping; writing the position rebases the time base at
// once and the decoders catch up behind it (late frames are dropped, never
// shown late). Draws the topmost video track that has a frame at the position,
// fitted into the widget; its sound tracks join the program's one sound
// stream (SoundSession), in step with its time base.
// GUI thread only.
#pragma once

#include <QWidget>
#include <memory>

#include "platform/Clock.h"
#include "platform/media/Movie.h"

namespace media {

class MoviePlayer : public QWidget {
  Q_OBJECT
 public:
  explicit MoviePlayer(QWidget* parent = nullptr,
                       std::shared_ptr<platform::Clock> clock = platform::programClock());
  ~MoviePlayer() override;

  void setMovie(std::shared_ptr<const Movie> movie);  // null: no movie
  std::shared_ptr<const Movie> movie() const;
  bool hasMovie() const;

  void setLooping(bool looping);
  bool looping() const;

  void play();
  void stop();
  bool isPlaying() const;

  double position() const;  // seconds
  void setPosition(double seconds);

  // Without sound: the sound tracks are not decoded (tests, no device).
  static void setSoundEnabledForAll(bool enabled);

  // Pixels at the bottom of the control kept for a controller strip: the
  // picture is fitted into the rest, at the top. None by default.
  void setControllerStripPixels(int pixels);
  int controllerStripPixels() const { return controllerStripPixels_; }

  // The frame on screen now, at the size it is drawn (null when none); for
  // tests and measurements. Takes any frame that has become due first.
  QImage currentFrameImage();
  // How many different frames have been taken to be shown (measurements).
  std::uint64_t picturesShown() const;

 signals:
  void played();
  void stopped();  // playback stopped (by stop(), or the end of a movie that does not loop)

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  class Engine;
  std::unique_ptr<Engine> engine_;
  int controllerStripPixels_ = 0;
};

}  // namespace media
