#include "core/kxMonitorSelector.h"

#include <QPaintEvent>
#include <QPainter>
#include <cmath>

#include "core/Module1.h"
#include "core/Pictures.h"
#include "core/Rounding.h"
#include "platform/Dialogs.h"
#include "platform/media/Movie.h"
#include "ui/MainWindow.h"

namespace {

// The tile's canvas: it paints through its tile, which knows the display.
class TileCanvas final : public QWidget {
 public:
  explicit TileCanvas(kxMonitorSelector* tile) : QWidget(tile), tile_(tile) {
    setObjectName(QStringLiteral("Canvas1"));
    setFocusPolicy(Qt::NoFocus);
    // Paints every pixel itself: no erase before painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter g(this);
    tile_->Canvas1_Paint(this, g);
  }

 private:
  kxMonitorSelector* tile_;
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

}  // namespace

kxMonitorSelector::kxMonitorSelector(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  // No background of its own: the window's shows in the one-pixel margin.
  setAutoFillBackground(false);
  new TileCanvas(this);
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

QImage kxMonitorSelector::Render(const BoxPlan& plan, const QImage& P, QSize canvas) {
  QImage box(plan.box, QImage::Format_RGB32);
  box.fill(Qt::black);
  {
    QPainter p(&box);
    p.drawImage(plan.posterAt, P);
  }
  QImage result(canvas, QImage::Format_RGB32);
  result.fill(Qt::black);
  QPainter p(&result);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(QRect(QPoint(0, 0), canvas), box, plan.source);
  return result;
}

QImage kxMonitorSelector::Mode0Image(const QImage& P) const {
  const QWidget* canvas = Canvas1();
  // Without a canvas area or a poster area there is no aspect ratio.
  if (!canvas || canvas->width() <= 0 || canvas->height() <= 0 || P.width() <= 0 || P.height() <= 0)
    return {};
  return Render(Mode0Plan(canvas->size(), P.size()), P, canvas->size());
}

QImage kxMonitorSelector::Mode2Image(const QImage& P) const {
  const QWidget* canvas = Canvas1();
  const QRect desktop(Module1::BackgroundLeft, Module1::BackgroundTop, Module1::BackgroundWidth,
                      Module1::BackgroundHeight);
  if (!canvas || canvas->width() <= 0 || canvas->height() <= 0 || P.width() <= 0 ||
      P.height() <= 0 || desktop.width() <= 0 || desktop.height() <= 0)
    return {};
  return Render(Mode2Plan(P.size(), desktop, QRect(RealLeft, RealTop, RealWidth, RealHeight)), P,
                canvas->size());
}

void kxMonitorSelector::Canvas1_Paint(QWidget* canvas, QPainter& g) {
  const int W = canvas->width();
  const int H = canvas->height();
  if (W <= 0 || H <= 0) return;
  g.setPen(QPen(Qt::black, 1));

  const kxMonitorSelector* first =
      Module1::TheDisplayArray.isEmpty() ? nullptr : Module1::TheDisplayArray.first();
  QImage background;
  if (Module1::VideoMode == 0 && !PosterImage.isNull())
    background = Mode0Image(PosterImage);
  else if (Module1::VideoMode == 1 && first && !first->PosterImage.isNull())
    background = Mode0Image(first->PosterImage);
  else if (Module1::VideoMode == 2 && first && !first->PosterImage.isNull())
    background = Mode2Image(first->PosterImage);
  if (!background.isNull())
    g.drawImage(QRect(0, 0, W, H), background, background.rect());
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

void kxMonitorSelector::OpenSelectedFolderItem(const platform::FileRef& f) {
  if (f.isNone()) return;
  const std::shared_ptr<const media::Movie> m = media::Movie::open(f.absolutePath());
  if (m && m->baseHeight() > 0 && m->baseWidth() > 0) {
    const QImage picture = m->pictureAt(m->durationSeconds() / 2);
    if (!picture.isNull()) {
      SelectedMovie = f;
      PosterImage = picture;
      MainWindow::instance()->update();
      return;
    }
  }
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
