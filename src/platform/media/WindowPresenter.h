// Puts decoded pictures straight into X windows from shared memory that the X
// server reads itself. A picture converted once at a size is put into every
// window that shows it, so displays mirroring one movie share one conversion
// instead of each converting it into its own backing store. Where the window
// system is not X, or the X server cannot share memory with us, there is no
// presenter and players paint through Qt as usual.
// The shared memory of a size is made, written once and attached by the
// server while a player holds that size, before it plays: showing a picture
// makes none and never waits for the server.
// GUI thread only.
#pragma once

#include <QPoint>
#include <QSize>
#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

class QWindow;

namespace media {

class WindowPresenter {
 public:
  // The presenter of this process's X connection; null where there is none.
  static WindowPresenter* instance();
  // A presenter of its own on the same connection, which the caller ends
  // (tests); its holds must go before it. Null where there is none.
  static std::unique_ptr<WindowPresenter> create();
  virtual ~WindowPresenter() = default;

  // While one lives, the pictures of its size stay made.
  class Hold {
   public:
    virtual ~Hold() = default;
  };
  // Makes the pictures of size that show() will put (their pages written on
  // a thread of their own, their attachment confirmed by the server later)
  // and keeps them while the hold lives. Null when pictures of this size
  // cannot be put.
  virtual std::unique_ptr<Hold> holdImages(QSize size) = 0;

  // Asks the server what kind of window this is (without waiting for the
  // answer), so that the first frame show() is given for it can be put.
  virtual void learnWindow(QWindow* window) = 0;

  // Puts frame, converted at size, at `at` in window (its own pixels, not
  // scaled). False when it cannot (the caller paints the frame instead): no
  // hold of this size, its pictures not ready yet, a window of another kind.
  // When the server is still reading every picture of this size, or has not
  // yet said what kind of window this is, the frame is not put (a newer one
  // follows) and show() still returns true.
  virtual bool show(QWindow* window, QPoint at, QSize size,
                    const std::shared_ptr<const AVFrame>& frame) = 0;

  // Measurements and tests: pictures converted, put, and not put for want of
  // a picture the server is done with; shared-memory pictures made.
  virtual std::uint64_t conversions() const = 0;
  virtual std::uint64_t puts() const = 0;
  virtual std::uint64_t putsSkipped() const = 0;
  virtual std::uint64_t imagesMade() const = 0;
};

}  // namespace media
