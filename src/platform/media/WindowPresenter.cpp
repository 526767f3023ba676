#include "platform/media/WindowPresenter.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <QGuiApplication>
#include <QHash>
#include <QWindow>
#include <cstdlib>
#include <vector>

#include "platform/media/FrameConverter.h"

namespace media {

namespace {

// Pictures of one size kept converted: the newest, and the one before it,
// which the X server may still be reading when the next is converted. More
// are made while the server is behind, as when players of different movies of
// one size show their frames at once.
constexpr int kImagesPerSize = 2;
constexpr int kMaxImagesPerSize = 4;

// Pictures are 32-bit pixels, 0xffRRGGBB: what a window of depth 24 takes.
constexpr uint8_t kWindowDepth = 24;

// A block of shared memory the X server has attached, holding one picture.
struct SharedImage {
  SharedImage() = default;
  SharedImage(const SharedImage&) = delete;
  SharedImage& operator=(const SharedImage&) = delete;
  ~SharedImage() {
    if (connection) {
      if (pending) xcb_discard_reply(connection, pending);
      xcb_shm_detach(connection, segment);
      xcb_flush(connection);
    }
    if (pixels) shmdt(pixels);
  }

  xcb_connection_t* connection = nullptr;
  xcb_shm_seg_t segment = 0;
  uchar* pixels = nullptr;
  QSize size;
  std::shared_ptr<const AVFrame> frame;  // the picture it holds (kept decoded, so never reused)
  unsigned pending = 0;  // a request sent after the last put of it, not yet answered
  std::uint64_t lastUse = 0;
};

// The same decoded picture: each player holds its own frame, but players fed
// by one decode refer to the same buffers.
bool samePicture(const AVFrame* a, const AVFrame* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  for (int p = 0; p < AV_NUM_DATA_POINTERS; ++p) {
    const AVBuffer* ab = a->buf[p] ? a->buf[p]->buffer : nullptr;
    const AVBuffer* bb = b->buf[p] ? b->buf[p]->buffer : nullptr;
    if (ab != bb || a->data[p] != b->data[p] || a->linesize[p] != b->linesize[p]) return false;
  }
  return a->buf[0] && a->width == b->width && a->height == b->height && a->format == b->format;
}

class XShmPresenter final : public WindowPresenter {
 public:
  explicit XShmPresenter(xcb_connection_t* connection) : connection_(connection) {}
  ~XShmPresenter() override = default;

  bool show(QWindow* window, QPoint at, QSize size,
            const std::shared_ptr<const AVFrame>& frame) override {
    // X coordinates and sizes are 16-bit.
    constexpr int kLargest = 32767;
    if (failed_ || !window || !frame || size.isEmpty() || size.width() > kLargest ||
        size.height() > kLargest || std::abs(at.x()) > kLargest || std::abs(at.y()) > kLargest)
      return false;
    const xcb_window_t id = static_cast<xcb_window_t>(window->winId());
    if (!id || !gcFor(id)) return false;
    SharedImage* image = find(size, frame.get());
    if (!image) {
      image = reuse(size);
      if (!image || !converter_.convertInto(frame.get(), size, image->pixels, size.width() * 4))
        return false;
      image->frame = frame;
      ++conversions_;
    }
    image->lastUse = ++uses_;
    xcb_shm_put_image(connection_, id, gc_, static_cast<uint16_t>(size.width()),
                      static_cast<uint16_t>(size.height()), 0, 0,
                      static_cast<uint16_t>(size.width()), static_cast<uint16_t>(size.height()),
                      static_cast<int16_t>(at.x()), static_cast<int16_t>(at.y()), kWindowDepth,
                      XCB_IMAGE_FORMAT_Z_PIXMAP, 0, image->segment, 0);
    // Answered once the server has done the put, and so is done reading.
    if (image->pending) xcb_discard_reply(connection_, image->pending);
    image->pending = xcb_get_input_focus(connection_).sequence;
    xcb_flush(connection_);
    ++puts_;
    return true;
  }

  std::uint64_t conversions() const override { return conversions_; }
  std::uint64_t puts() const override { return puts_; }

 private:
  SharedImage* find(QSize size, const AVFrame* frame) {
    for (auto& image : images_)
      if (image->size == size && samePicture(image->frame.get(), frame)) return image.get();
    return nullptr;
  }

  // The least recently used picture of this size that the server is done
  // reading, or a new one; null when all are still being read (the caller
  // paints through Qt instead of waiting for the server).
  SharedImage* reuse(QSize size) {
    SharedImage* oldest = nullptr;
    int ofSize = 0;
    for (auto& image : images_) {
      if (image->size != size) continue;
      ++ofSize;
      if (readByServer(*image) && (!oldest || image->lastUse < oldest->lastUse))
        oldest = image.get();
    }
    if (oldest && ofSize >= kImagesPerSize) {
      oldest->frame.reset();
      return oldest;
    }
    if (ofSize >= kMaxImagesPerSize) return nullptr;
    // Pictures of sizes nobody has shown for a while go first.
    dropUnused();
    return create(size);
  }

  bool readByServer(SharedImage& image) {
    if (!image.pending) return true;
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (!xcb_poll_for_reply(connection_, image.pending, &reply, &error)) return false;
    std::free(reply);
    std::free(error);
    image.pending = 0;
    return true;
  }

  void dropUnused() {
    constexpr std::uint64_t kStaleUses = 600;
    std::erase_if(images_, [&](const std::unique_ptr<SharedImage>& image) {
      return uses_ - image->lastUse > kStaleUses;
    });
  }

  SharedImage* create(QSize size) {
    const size_t bytes = static_cast<size_t>(size.width()) * size.height() * 4;
    auto image = std::make_unique<SharedImage>();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return nullptr;
    void* at = shmat(id, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return nullptr;
    }
    image->pixels = static_cast<uchar*>(at);
    image->segment = xcb_generate_id(connection_);
    xcb_generic_error_t* error = xcb_request_check(
        connection_, xcb_shm_attach_checked(connection_, image->segment, id, true));
    // Freed by the system once both sides let go of it.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
      // A server that cannot reach our memory (another machine) never will.
      std::free(error);
      failed_ = true;
      return nullptr;
    }
    image->connection = connection_;
    image->size = size;
    images_.push_back(std::move(image));
    return images_.back().get();
  }

  // One graphics context serves every window of the depth pictures are put in.
  bool gcFor(xcb_window_t window) {
    auto known = depths_.constFind(window);
    if (known == depths_.constEnd()) {
      xcb_get_geometry_reply_t* geometry =
          xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
      const int depth = geometry ? geometry->depth : 0;
      std::free(geometry);
      known = depths_.insert(window, depth);
    }
    if (*known != kWindowDepth) return false;
    if (!gc_) {
      gc_ = xcb_generate_id(connection_);
      const uint32_t noExposures = 0;
      xcb_create_gc(connection_, gc_, window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    }
    return true;
  }

  xcb_connection_t* connection_;
  xcb_gcontext_t gc_ = 0;
  QHash<xcb_window_t, int> depths_;
  std::vector<std::unique_ptr<SharedImage>> images_;
  FrameConverter converter_;
  std::uint64_t uses_ = 0, conversions_ = 0, puts_ = 0;
  bool failed_ = false;
};

// The server's shared memory extension (System V segments, which a server on
// this machine can attach).
bool hasSharedMemory(xcb_connection_t* connection) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(connection, &xcb_shm_id);
  if (!ext || !ext->present) return false;
  xcb_shm_query_version_reply_t* version =
      xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr);
  const bool ok = version != nullptr;
  std::free(version);
  return ok;
}

}  // namespace

WindowPresenter* WindowPresenter::instance() {
  static WindowPresenter* presenter = []() -> WindowPresenter* {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || !hasSharedMemory(connection)) return nullptr;
    // Lives as long as the connection; the server frees its side when the
    // program ends.
    return new XShmPresenter(connection);
  }();
  return presenter;
}

}  // namespace media
