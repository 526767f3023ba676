#include "core/kxMonitorSelector.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFutureWatcher>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>

#include "core/AudioMenu.h"
#include "core/ClearMenu.h"
#include "core/Module1.h"
#include "core/MovieFiles.h"
#include "core/OpenFileMenu.h"
#include "core/Pictures.h"
#include "core/Rounding.h"
#include "platform/Dialogs.h"
#include "platform/UserFolders.h"
#include "platform/media/Movie.h"
#include "ui/MainWindow.h"

namespace {

// The tile's canvas: it paints, takes drops and asks for its contextual menu
// through its tile, which knows the display.
class TileCanvas final : public QWidget {
 public:
  explicit TileCanvas(kxMonitorSelector* tile) : QWidget(tile), tile_(tile) {
    setObjectName(QStringLiteral("Canvas1"));
    setFocusPolicy(Qt::NoFocus);
    // The canvas paints every pixel, yet it is not marked opaque: the toolkit
    // leaves opaque children out of their window's repaints, and a refresh of
    // the main window (a new poster, another video mode) must repaint every
    // tile. Without a background of its own it is not erased either.
  }

  // Drops are taken only of files that pass the filter.
  void AcceptFileDrop(const QString& filter) {
    dropFilter_ = filter;
    setAcceptDrops(true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter g(this);
    tile_->Canvas1_Paint(this, g);
  }

  // A drag that holds no file of the accepted types is refused as it enters,
  // so the operator sees at once that it cannot be dropped here.
  void dragEnterEvent(QDragEnterEvent* event) override {
    // Decided once per drag: asking for the dragged data may mean a round
    // trip to the application it comes from.
    dragHasFiles_ = acceptDrops() &&
                    platform::DragItem::fromMimeData(event->mimeData(), dropFilter_).carriesFile();
    answer(event);
  }
  void dragMoveEvent(QDragMoveEvent* event) override { answer(event); }

  void dropEvent(QDropEvent* event) override {
    const platform::DragItem item =
        platform::DragItem::fromMimeData(event->mimeData(), dropFilter_);
    if (!item.carriesFile()) {
      event->ignore();
      return;
    }
    event->acceptProposedAction();
    // The check opens the movie and may show a modal dialog: it runs after
    // the drop has been answered, so the application the file was dragged
    // from is not kept waiting for it.
    const int action = static_cast<int>(event->dropAction());
    QTimer::singleShot(0, this,
                       [this, item, action] { tile_->Canvas1_DropObject(this, item, action); });
  }

  void contextMenuEvent(QContextMenuEvent* event) override {
    if (std::unique_ptr<QMenu> menu = tile_->ContextualMenu()) menu->exec(event->globalPos());
  }

 private:
  void answer(QDropEvent* event) {
    if (dragHasFiles_)
      event->acceptProposedAction();
    else
      event->ignore();
  }

  kxMonitorSelector* tile_;
  QString dropFilter_;
  bool dragHasFiles_ = false;  // of the drag over the canvas now
};

// A box of the poster's resolution in one dimension with the aspect ratio of
// a target of tW x tH in the other.
QSize BoxFor(QSize poster, double tW, double tH) {
  const double pW = poster.width();
  const double pH = poster.height();
  const double tR = tW / tH;
  const double pR = pW / pH;
  if (tR < pR) return QSize(poster.width(), Round(tH * (pW / tW)));
  if (pR < tR) return QSize(Round(tW * (pH / tH)), poster.height());
  return poster;
}

QPoint CentredIn(QSize box, QSize poster) {
  return QPoint(Round(box.width() / 2.0 - poster.width() / 2.0),
                Round(box.height() / 2.0 - poster.height() / 2.0));
}

const QColor kFillColour(121, 172, 225);

// The poster of the movie at path, the frame at half its duration; null when
// the file does not open as a movie with pictures. Any thread: each call
// opens a movie of its own, and a movie is immutable once opened.
QImage PosterOf(const QString& path) {
  const std::shared_ptr<const media::Movie> m = media::Movie::open(path);
  if (!m || m->baseHeight() <= 0 || m->baseWidth() <= 0) return {};
  return m->pictureAt(m->durationSeconds() / 2);
}

// Where posters are made. Two at once: a movie at the size bound decodes a
// frame of up to 64 megapixels, and a burst of drops should not hold that
// many at a time. A static object, so that the program's end waits for a
// poster still being made instead of pulling the decoder from under it.
QThreadPool& PosterThreads() {
  static QThreadPool pool;
  static const bool configured = [] {
    pool.setMaxThreadCount(2);
    return true;
  }();
  (void)configured;
  return pool;
}

void ShowUnreadableMessage() {
  platform::MessageDialogSpec failure;
  failure.icon = 1;
  failure.actionButton = QStringLiteral("OK");
  failure.message = QStringLiteral("Unable to read video data.");
  failure.explanation =
      QStringLiteral(
          "Plenova was unable to read any video data from the file. It may be corrupted, "
          "or in an incompatible format. Please double-check your file and try again.") +
      QStringLiteral("\r\r") + QStringLiteral("You may find more answers in the Help menu.");
  failure.sheetOf = MainWindow::instance();
  platform::Dialogs::current().messageDialog(failure);
}

// One message at a time: a dialog on screen turns the event loop, in which
// the outcome of another choice may come; its message follows the first.
void ReportUnreadable() {
  static int waiting = 0;
  static bool showing = false;
  ++waiting;
  if (showing) return;
  showing = true;
  while (waiting > 0) {
    --waiting;
    ShowUnreadableMessage();
  }
  showing = false;
}

}  // namespace

struct kxMonitorSelector::PendingChoice {
  quint64 number = 0;
  platform::FileRef file;
  QFuture<QImage> poster;  // null image: the file cannot be read
  bool settled = false;    // its outcome is applied or reported
};

kxMonitorSelector::kxMonitorSelector(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  // No background of its own: the window's shows in the one-pixel margin.
  setAutoFillBackground(false);
  Canvas1_Open(new TileCanvas(this));
  resize(256, 256);
  setVisible(false);
}

QWidget* kxMonitorSelector::Canvas1() const {
  return findChild<QWidget*>(QStringLiteral("Canvas1"), Qt::FindDirectChildrenOnly);
}

void kxMonitorSelector::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (QWidget* canvas = Canvas1()) canvas->setGeometry(1, 1, width() - 2, height() - 2);
}

// ---- Preview ---------------------------------------------------------------

kxMonitorSelector::BoxPlan kxMonitorSelector::Mode0Plan(QSize canvas, QSize poster) {
  BoxPlan plan;
  plan.box = BoxFor(poster, canvas.width(), canvas.height());
  plan.posterAt = CentredIn(plan.box, poster);
  plan.source = QRect(QPoint(0, 0), plan.box);
  return plan;
}

kxMonitorSelector::BoxPlan kxMonitorSelector::Mode2Plan(QSize poster, QRect desktopBox,
                                                        QRect display) {
  BoxPlan plan;
  plan.box = BoxFor(poster, desktopBox.width(), desktopBox.height());
  plan.posterAt = CentredIn(plan.box, poster);
  const double s = static_cast<double>(plan.box.width()) / desktopBox.width();
  plan.source = QRect(Round((display.left() - desktopBox.left()) * s),
                      Round((display.top() - desktopBox.top()) * s), Round(display.width() * s),
                      Round(display.height() * s));
  return plan;
}

void kxMonitorSelector::DrawPlan(QPainter& g, const BoxPlan& plan, const QImage& P, QSize canvas) {
  const QRectF target(QPointF(0, 0), canvas);
  g.fillRect(target, Qt::black);
  const QRectF source(plan.source);
  // A display too small to cover a box pixel shows only black.
  if (source.width() <= 0 || source.height() <= 0) return;
  const QRectF poster(plan.posterAt, P.size());
  const QRectF shown = poster.intersected(source);
  if (shown.isEmpty()) return;  // the display lies wholly in a black band
  const double sx = canvas.width() / source.width();
  const double sy = canvas.height() / source.height();
  const QRectF onCanvas((shown.left() - source.left()) * sx, (shown.top() - source.top()) * sy,
                        shown.width() * sx, shown.height() * sy);
  g.save();
  g.setRenderHint(QPainter::SmoothPixmapTransform);
  g.drawImage(onCanvas, P, shown.translated(-plan.posterAt));
  g.restore();
}

bool kxMonitorSelector::Mode2PlanFor(QSize poster, QSize canvas, BoxPlan& plan) const {
  const QRect desktop(Module1::BackgroundLeft, Module1::BackgroundTop, Module1::BackgroundWidth,
                      Module1::BackgroundHeight);
  // Without an area there is no aspect ratio to box to.
  if (canvas.isEmpty() || poster.isEmpty() || desktop.isEmpty()) return false;
  plan = Mode2Plan(poster, desktop, QRect(RealLeft, RealTop, RealWidth, RealHeight));
  return true;
}

QImage kxMonitorSelector::Mode0Image(const QImage& P) const {
  const QWidget* canvas = Canvas1();
  if (!canvas || canvas->size().isEmpty() || P.size().isEmpty()) return {};
  QImage result(canvas->size(), QImage::Format_RGB32);
  QPainter g(&result);
  DrawPlan(g, Mode0Plan(canvas->size(), P.size()), P, canvas->size());
  return result;
}

QImage kxMonitorSelector::Mode2Image(const QImage& P) const {
  const QWidget* canvas = Canvas1();
  BoxPlan plan;
  if (!canvas || !Mode2PlanFor(P.size(), canvas->size(), plan)) return {};
  QImage result(canvas->size(), QImage::Format_RGB32);
  QPainter g(&result);
  DrawPlan(g, plan, P, canvas->size());
  return result;
}

void kxMonitorSelector::Canvas1_Paint(QWidget* canvas, QPainter& g) {
  const QSize size = canvas->size();
  const int W = size.width();
  const int H = size.height();
  if (W <= 0 || H <= 0) return;
  g.setPen(QPen(Qt::black, 1));

  // The background is drawn straight into the canvas, the same picture that
  // Mode0Image and Mode2Image return, without building either.
  const kxMonitorSelector* first = Module1::TheDisplayArray.value(0);
  BoxPlan plan;
  if (Module1::VideoMode == 0 && !PosterImage.isNull())
    DrawPlan(g, Mode0Plan(size, PosterImage.size()), PosterImage, size);
  else if (Module1::VideoMode == 1 && first && !first->PosterImage.isNull())
    DrawPlan(g, Mode0Plan(size, first->PosterImage.size()), first->PosterImage, size);
  else if (Module1::VideoMode == 2 && first && !first->PosterImage.isNull() &&
           Mode2PlanFor(first->PosterImage.size(), size, plan))
    DrawPlan(g, plan, first->PosterImage, size);
  else
    g.fillRect(QRect(0, 0, W, H), kFillColour);

  // Without its overlay the tile is still painted, only plainer.
  const QImage overlay = PosterOverlay();
  if (!overlay.isNull()) {
    g.save();
    g.setRenderHint(QPainter::SmoothPixmapTransform);
    g.drawImage(QRect(0, 0, W, H), overlay, overlay.rect());
    g.restore();
  }

  QFont font = g.font();
  font.setPointSize(10);
  font.setBold(true);
  g.setFont(font);
  const QString label = QStringLiteral("Display ") + QString::number(DisplayNumber);
  g.setPen(Qt::black);
  g.drawText(QPoint(5, H - 5), label);
  g.setPen(Qt::white);
  g.drawText(QPoint(4, H - 6), label);
}

// ---- Choosing a video --------------------------------------------------------

qint32 kxMonitorSelector::TargetDisplayNumber() const {
  return Module1::VideoMode == 0 ? DisplayNumber : 0;
}

void kxMonitorSelector::Canvas1_Open(QWidget* canvas) {
  static_cast<TileCanvas*>(canvas)->AcceptFileDrop(MovieFiles::All());
}

void kxMonitorSelector::Canvas1_DropObject(QWidget*, const platform::DragItem& obj, int) {
  if (!obj.carriesFile()) return;
  if (kxMonitorSelector* target = Module1::TheDisplayArray.value(TargetDisplayNumber()))
    target->OpenDraggedItem(obj);
}

void kxMonitorSelector::OpenDraggedItem(const platform::DragItem& obj) {
  if (obj.carriesFile() && !obj.file().isNone()) ChooseMovie(obj.file());
}

bool kxMonitorSelector::Canvas1_ConstructContextualMenu(QWidget*, QMenu* base, int, int) {
  const qint32 n = TargetDisplayNumber();
  auto* clear = new ClearMenu(QStringLiteral("Clear"), base);
  clear->DisplayNumber = n;
  base->addAction(clear);
  auto* open = new OpenFileMenu(QStringLiteral("Open Video..."), base);
  open->DisplayNumber = n;
  base->addAction(open);
  auto* audio = new AudioMenu(QStringLiteral("Audio"), base);
  audio->DisplayNumber = n;
  const kxMonitorSelector* t = Module1::TheDisplayArray.value(n);
  audio->setChecked(t && t->Audio);
  base->addAction(audio);
  return true;
}

std::unique_ptr<QMenu> kxMonitorSelector::ContextualMenu() {
  auto menu = std::make_unique<QMenu>();
  if (!Canvas1_ConstructContextualMenu(Canvas1(), menu.get(), 0, 0)) return nullptr;
  return menu;
}

void kxMonitorSelector::OpenFolderItem() {
  platform::FileDialogSpec dialog;
  dialog.initialFolder = platform::UserFolders::documentsOrHome();
  dialog.title = QStringLiteral("Open Video");
  dialog.prompt = QStringLiteral("Select a video file...");
  dialog.filter = MovieFiles::All();
  dialog.filterName = MovieFiles::FilterName();
  dialog.sheetOf = MainWindow::instance();
  const platform::FileRef f = platform::Dialogs::current().openFile(dialog);
  if (!f.isNone()) ChooseMovie(f);
}

void kxMonitorSelector::OpenSelectedFolderItem(const platform::FileRef& f) {
  if (f.isNone()) return;
  // A later choice than any pending one: their posters, when they come,
  // change nothing.
  const QImage poster = PosterOf(f.absolutePath());
  if (poster.isNull()) return ReportUnreadable();
  Show(f, poster, ++lastChoiceNumber_);
}

void kxMonitorSelector::OpenPresetMovie(const platform::FileRef& f) {
  if (f.isNone()) return;
  // The preset names the video whether or not it can be read; the posters
  // of the choices made before it may still come, and show until its own
  // does (or for good when it cannot be read), as they would have at once.
  const quint64 number = ++lastChoiceNumber_;
  SelectedMovie = f;
  movieChoiceNumber_ = number;
  StartChoice(f, number);
}

void kxMonitorSelector::ChooseMovie(const platform::FileRef& f) {
  if (f.isNone()) return;
  StartChoice(f, ++lastChoiceNumber_);
}

void kxMonitorSelector::StartChoice(const platform::FileRef& f, quint64 number) {
  auto choice = std::make_shared<PendingChoice>();
  choice->number = number;
  choice->file = f;
  auto promise = std::make_shared<QPromise<QImage>>();
  choice->poster = promise->future();
  promise->start();
  PosterThreads().start([promise, path = f.absolutePath()] {
    promise->addResult(PosterOf(path));
    promise->finish();
  });
  pending_.push_back(choice);
  // A child of the tile: a tile that is gone takes no outcome.
  auto* watcher = new QFutureWatcher<QImage>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, choice] {
    watcher->deleteLater();
    pending_.remove(choice);
    ApplyOutcome(*choice, OutcomeFrom::PictureCame);
  });
  watcher->setFuture(choice->poster);
}

void kxMonitorSelector::ApplyOutcome(PendingChoice& choice, OutcomeFrom from) {
  if (choice.settled) return;
  const QImage poster = choice.poster.resultCount() > 0 ? choice.poster.result() : QImage();
  if (poster.isNull()) {
    // A waiter must not put a dialog up: it may be the quit. (A preset's
    // video is already the tile's; only its failure is left to report.)
    if (from == OutcomeFrom::Waiter) return;
    choice.settled = true;
    return ReportUnreadable();
  }
  choice.settled = true;
  Show(choice.file, poster, choice.number);
}

void kxMonitorSelector::Show(const platform::FileRef& f, const QImage& poster,
                             quint64 choiceNumber) {
  // A preset's video is the tile's from the moment it was chosen, so its
  // own number is no later than the video's.
  if (choiceNumber >= movieChoiceNumber_) {
    SelectedMovie = f;
    movieChoiceNumber_ = choiceNumber;
  }
  if (choiceNumber > posterChoiceNumber_) {
    PosterImage = poster;
    posterChoiceNumber_ = choiceNumber;
    MainWindow::instance()->update();
  }
}

void kxMonitorSelector::ClearVideo() {
  PosterImage = QImage();
  SelectedMovie = platform::FileRef();
  movieChoiceNumber_ = posterChoiceNumber_ = ++lastChoiceNumber_;
}

void kxMonitorSelector::FinishOwnPendingChoices() {
  // Nothing here turns the event loop, so the list stays as it is.
  for (const std::shared_ptr<PendingChoice>& choice : pending_) {
    choice->poster.waitForFinished();
    ApplyOutcome(*choice, OutcomeFrom::Waiter);
  }
}

void kxMonitorSelector::FinishPendingChoices() {
  for (kxMonitorSelector* tile : std::as_const(Module1::TheDisplayArray))
    if (tile) tile->FinishOwnPendingChoices();
}
