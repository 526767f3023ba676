// Puts decoded pictures straight into X windows from shared memory that the X
// server reads itself. A picture converted once at a size is put into every
// window that shows it, so displays mirroring one movie share one conversion
// instead of each converting it into its own backing store. Where the window
// system is not X, or the X server cannot share memory with us, there is no
// presenter and players paint through Qt as usual.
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

  // Puts frame, converted at size, at `at` in window (its own pixels, not
  // scaled). False when it cannot (the caller paints the frame instead).
  virtual bool show(QWindow* window, QPoint at, QSize size,
                    const std::shared_ptr<const AVFrame>& frame) = 0;

  // How many pictures were converted and how many put (measurements, tests).
  virtual std::uint64_t conversions() const = 0;
  virtual std::uint64_t puts() const = 0;

 protected:
  virtual ~WindowPresenter() = default;
};

}  // namespace media
