#include "platform/media/WindowPresenter.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <QGuiApplication>
#include <QHash>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/media/FrameConverter.h"

namespace media {

namespace {

// Pictures of one size: the one being converted, the one the X server may
// still be reading, one for a server a frame late (as on a busy machine), and
// one more for each further player of that size (whose pictures the server
// reads in the same frame period), four at most. The server falling further
// behind than that skips puts rather than growing.
constexpr int kImagesPerSize = 3;
constexpr int kMaxImagesPerSize = 4;

// Pictures are 32-bit pixels, 0xffRRGGBB: what a window of depth 24 takes.
constexpr uint8_t kWindowDepth = 24;

// X coordinates and sizes are 16-bit.
constexpr int kLargestCoordinate = 32767;

bool fitsCoordinates(QSize size) {
  return !size.isEmpty() && size.width() <= kLargestCoordinate &&
         size.height() <= kLargestCoordinate;
}

// What the server answered to a request: a reply, or an error (the other is
// null).
struct Answer {
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  std::unique_ptr<void, Free> reply;
  std::unique_ptr<xcb_generic_error_t, Free> error;
};

// The server's answer to request `sequence`, looked for without waiting:
// none while it has not come. Once it has, sequence is cleared.
std::optional<Answer> answerTo(xcb_connection_t* connection, unsigned& sequence) {
  void* reply = nullptr;
  xcb_generic_error_t* error = nullptr;
  if (!xcb_poll_for_reply(connection, sequence, &reply, &error)) return std::nullopt;
  sequence = 0;
  Answer answer;
  answer.reply.reset(reply);
  answer.error.reset(error);
  return answer;
}

// Our mapping of one shared-memory segment. Shared with the thread that
// writes its pages first, so that a picture dropped before that is done is
// unmapped by whichever lets go last.
struct SharedMemory {
  SharedMemory(uchar* at, size_t size) : pixels(at), bytes(size) {}
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  ~SharedMemory() { shmdt(pixels); }

  uchar* const pixels;
  const size_t bytes;
  std::atomic<bool> written{false};  // every page has been written once
};

// Writes every page of new pictures once, away from the GUI thread: a first
// write of a page costs a fault (8 MB of a 1080p picture: tens of ms, many
// more on a loaded machine), which a converter writing into cold memory
// would pay in the middle of a frame. Its thread ends with it: pictures not
// reached by then are left as they are, and the one being written is
// finished first.
class PageWarmer {
 public:
  PageWarmer() : thread_([this] { run(); }) {}
  ~PageWarmer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  PageWarmer(const PageWarmer&) = delete;
  PageWarmer& operator=(const PageWarmer&) = delete;

  void warm(std::shared_ptr<SharedMemory> memory) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(memory));
    }
    wake_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::shared_ptr<SharedMemory> memory;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        memory = std::move(queue_.front());
        queue_.pop_front();
      }
      // Nobody else holds it any more: dropped before its turn.
      if (memory.use_count() == 1) continue;
      touch(*memory);
      memory->written.store(true, std::memory_order_release);
    }
  }

  static void touch(SharedMemory& memory) {
#ifdef MADV_POPULATE_WRITE
    // The kernel fills the pages in one go, several times faster than one
    // fault per page.
    if (madvise(memory.pixels, memory.bytes, MADV_POPULATE_WRITE) == 0) return;
#endif
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (size_t offset = 0; offset < memory.bytes; offset += page)
      static_cast<volatile uchar*>(memory.pixels)[offset] = 0;
  }

  std::mutex mutex_;  // guards queue_ and stopping_
  std::condition_variable wake_;
  std::deque<std::shared_ptr<SharedMemory>> queue_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once everything above exists
};

// A block of shared memory holding one picture, attached by the X server.
struct SharedImage {
  SharedImage() = default;
  SharedImage(const SharedImage&) = delete;
  SharedImage& operator=(const SharedImage&) = delete;
  ~SharedImage() {
    if (connection) {
      if (attaching) xcb_discard_reply(connection, attaching);
      if (pending) xcb_discard_reply(connection, pending);
      // Done by the server after every put sent before it.
      xcb_shm_detach(connection, segment);
      xcb_flush(connection);
    }
  }

  xcb_connection_t* connection = nullptr;
  xcb_shm_seg_t segment = 0;
  std::shared_ptr<SharedMemory> memory;
  QSize size;
  std::shared_ptr<const AVFrame> frame;  // the picture it holds (kept decoded, so never reused)
  unsigned attaching = 0;                // the attach, until the server has answered for it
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
  ~XShmPresenter() override {
    if (gc_) xcb_free_gc(connection_, gc_);
    if (primeGc_) xcb_free_gc(connection_, primeGc_);
    xcb_flush(connection_);
  }

  std::unique_ptr<Hold> holdImages(QSize size) override {
    if (failed_ || !fitsCoordinates(size)) return nullptr;
    auto holders = holdersOf(size);
    if (holders == holders_.end()) holders = holders_.insert(holders_.end(), {size, 0});
    ++holders->count;
    const int wanted = std::min(kMaxImagesPerSize, kImagesPerSize + holders->count - 1);
    for (int made = imagesOf(size); made < wanted; ++made)
      if (!create(size)) break;
    return std::make_unique<SizeHold>(this, size);
  }

  void learnWindow(QWindow* window) override {
    if (failed_ || !window || !window->handle()) return;
    if (const auto id = static_cast<xcb_window_t>(window->winId())) gcFor(id);
  }

  bool show(QWindow* window, QPoint at, QSize size,
            const std::shared_ptr<const AVFrame>& frame) override {
    if (failed_ || !window || !frame || !fitsCoordinates(size) ||
        std::abs(at.x()) > kLargestCoordinate || std::abs(at.y()) > kLargestCoordinate)
      return false;
    const xcb_window_t id = static_cast<xcb_window_t>(window->winId());
    if (!id) return false;
    switch (gcFor(id)) {
      case WindowKind::Other:
        return false;
      case WindowKind::Asked:
        // Only the first frame of a window: the picture before it stays on
        // screen, where painting it through Qt would wait for the server.
        ++putsSkipped_;
        return true;
      case WindowKind::Fits:
        break;
    }
    SharedImage* image = find(size, frame.get());
    if (!image) {
      bool anyReady = false;
      image = reuse(size, &anyReady);
      if (!image) {
        if (!anyReady) return false;
        // The server is still reading every picture of this size: adding to
        // its work would only put it further behind, and a newer frame comes.
        ++putsSkipped_;
        return true;
      }
      if (!converter_.convertInto(frame.get(), size, image->memory->pixels, size.width() * 4))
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
  std::uint64_t putsSkipped() const override { return putsSkipped_; }
  std::uint64_t imagesMade() const override { return imagesMade_; }

 private:
  struct SizeHolders {
    QSize size;
    int count = 0;
  };

  class SizeHold final : public Hold {
   public:
    SizeHold(XShmPresenter* presenter, QSize size) : presenter_(presenter), size_(size) {}
    ~SizeHold() override { presenter_->release(size_); }

   private:
    XShmPresenter* presenter_;  // lives as long as the connection
    QSize size_;
  };

  // The last holder of a size gone, its pictures go.
  void release(QSize size) {
    auto holders = holdersOf(size);
    if (holders == holders_.end() || --holders->count > 0) return;
    holders_.erase(holders);
    std::erase_if(images_,
                  [&](const std::unique_ptr<SharedImage>& image) { return image->size == size; });
  }

  std::vector<SizeHolders>::iterator holdersOf(QSize size) {
    return std::find_if(holders_.begin(), holders_.end(),
                        [&](const SizeHolders& h) { return h.size == size; });
  }

  int imagesOf(QSize size) const {
    return static_cast<int>(std::count_if(
        images_.begin(), images_.end(),
        [&](const std::unique_ptr<SharedImage>& image) { return image->size == size; }));
  }

  SharedImage* find(QSize size, const AVFrame* frame) {
    for (auto& image : images_)
      if (image->size == size && samePicture(image->frame.get(), frame)) return image.get();
    return nullptr;
  }

  // The least recently used picture of this size that is ready and that the
  // server is done reading; null when there is none (anyReady: because the
  // server is still reading all that are ready).
  SharedImage* reuse(QSize size, bool* anyReady) {
    SharedImage* oldest = nullptr;
    for (auto& image : images_) {
      if (image->size != size || !ready(*image)) continue;
      *anyReady = true;
      if (readByServer(*image) && (!oldest || image->lastUse < oldest->lastUse))
        oldest = image.get();
    }
    if (oldest) oldest->frame.reset();
    return oldest;
  }

  // Its pages written and its attachment answered by the server.
  bool ready(SharedImage& image) {
    if (!image.memory->written.load(std::memory_order_acquire)) return false;
    if (image.attaching) {
      const std::optional<Answer> answer = answerTo(connection_, image.attaching);
      if (!answer) return false;
      if (answer->error) {
        // A server that cannot reach our memory (another machine) never will.
        failed_ = true;
        return false;
      }
    }
    return true;
  }

  bool readByServer(SharedImage& image) {
    return !image.pending || answerTo(connection_, image.pending).has_value();
  }

  // Made without waiting for the server: its answer to the attach is looked
  // at when the picture is first wanted.
  bool create(QSize size) {
    const size_t bytes = static_cast<size_t>(size.width()) * size.height() * 4;
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* at = shmat(id, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    auto image = std::make_unique<SharedImage>();
    image->memory = std::make_shared<SharedMemory>(static_cast<uchar*>(at), bytes);
    image->segment = xcb_generate_id(connection_);
    image->attaching =
        xcb_shm_attach_checked(connection_, image->segment, static_cast<uint32_t>(id), true)
            .sequence;
    prime(image->segment, size);
    // A request with an answer after it, so that the attach's answer comes
    // without our asking for it.
    image->pending = xcb_get_input_focus(connection_).sequence;
    xcb_flush(connection_);
    // Freed by the system once both sides let go of it.
    shmctl(id, IPC_RMID, nullptr);
    image->connection = connection_;
    image->size = size;
    warmer_.warm(image->memory);
    images_.push_back(std::move(image));
    ++imagesMade_;
    return true;
  }

  // The server reads every page of a new picture once now: its first read of
  // a segment's pages costs it tens of ms at 1080p (on top of ours), which a
  // first put while playing would wait behind. One pixel of every page of
  // each row, put into a pixmap one pixel wide; errors (a screen without
  // this depth) are dropped, never reported, since nothing depends on it.
  void prime(xcb_shm_seg_t segment, QSize size) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    if (!screen) return;
    const xcb_pixmap_t column = xcb_generate_id(connection_);
    xcb_discard_reply(connection_,
                      xcb_create_pixmap_checked(connection_, kWindowDepth, column, screen->root, 1,
                                                static_cast<uint16_t>(size.height()))
                          .sequence);
    if (!primeGc_) {
      primeGc_ = xcb_generate_id(connection_);
      const uint32_t noExposures = 0;
      xcb_discard_reply(connection_, xcb_create_gc_checked(connection_, primeGc_, column,
                                                           XCB_GC_GRAPHICS_EXPOSURES, &noExposures)
                                         .sequence);
    }
    constexpr int kPixelsPerPage = 1024;
    // Every 1,024th pixel of a row and its last: one in every page.
    for (int x = 0;; x += kPixelsPerPage) {
      const int at = std::min(x, size.width() - 1);
      xcb_discard_reply(connection_,
                        xcb_shm_put_image_checked(
                            connection_, column, primeGc_, static_cast<uint16_t>(size.width()),
                            static_cast<uint16_t>(size.height()), static_cast<uint16_t>(at), 0, 1,
                            static_cast<uint16_t>(size.height()), 0, 0, kWindowDepth,
                            XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment, 0)
                            .sequence);
      if (at == size.width() - 1) break;
    }
    xcb_discard_reply(connection_, xcb_free_pixmap_checked(connection_, column).sequence);
  }

  enum class WindowKind { Fits, Asked, Other };

  // One graphics context serves every window of the depth pictures are put
  // in. A window's depth is asked of the server once, without waiting for
  // the answer.
  WindowKind gcFor(xcb_window_t window) {
    auto known = depths_.find(window);
    if (known == depths_.end()) {
      known = depths_.insert(window, {xcb_get_geometry_unchecked(connection_, window).sequence, 0});
      xcb_flush(connection_);
    }
    if (known->asking) {
      const std::optional<Answer> answer = answerTo(connection_, known->asking);
      if (!answer) return WindowKind::Asked;
      const auto* geometry = static_cast<const xcb_get_geometry_reply_t*>(answer->reply.get());
      known->depth = geometry ? geometry->depth : 0;
    }
    if (known->depth != kWindowDepth) return WindowKind::Other;
    if (!gc_) {
      gc_ = xcb_generate_id(connection_);
      const uint32_t noExposures = 0;
      xcb_create_gc(connection_, gc_, window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    }
    return WindowKind::Fits;
  }

  struct WindowDepth {
    unsigned asking = 0;  // the question, until answered
    int depth = 0;
  };

  xcb_connection_t* connection_;
  xcb_gcontext_t gc_ = 0;
  xcb_gcontext_t primeGc_ = 0;  // for the pixmap new pictures are first read into
  QHash<xcb_window_t, WindowDepth> depths_;
  std::vector<SizeHolders> holders_;
  std::vector<std::unique_ptr<SharedImage>> images_;  // of the sizes in holders_ only
  PageWarmer warmer_;
  FrameConverter converter_;
  std::uint64_t uses_ = 0, conversions_ = 0, puts_ = 0, putsSkipped_ = 0, imagesMade_ = 0;
  bool failed_ = false;
};

// The server's shared memory extension (System V segments, which a server on
// this machine can attach). Asked once, when the presenter is made, before
// anything plays; not counted among the presenter's waits.
bool hasSharedMemory(xcb_connection_t* connection) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(connection, &xcb_shm_id);
  if (!ext || !ext->present) return false;
  xcb_shm_query_version_reply_t* version =
      xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr);
  const bool ok = version != nullptr;
  std::free(version);
  return ok;
}

xcb_connection_t* sharedMemoryConnection() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  return connection && hasSharedMemory(connection) ? connection : nullptr;
}

}  // namespace

WindowPresenter* WindowPresenter::instance() {
  static WindowPresenter* presenter = []() -> WindowPresenter* {
    xcb_connection_t* connection = sharedMemoryConnection();
    // Lives as long as the connection; the server frees its side when the
    // program ends.
    return connection ? new XShmPresenter(connection) : nullptr;
  }();
  return presenter;
}

std::unique_ptr<WindowPresenter> WindowPresenter::create() {
  xcb_connection_t* connection = sharedMemoryConnection();
  if (!connection) return nullptr;
  return std::make_unique<XShmPresenter>(connection);
}

}  // namespace media
