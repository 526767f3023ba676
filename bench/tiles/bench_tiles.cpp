// Prints the time of one repaint of three display tiles (1920x1080, 1280x1024
// and 1920x1080 side by side, a 5120x1080 desktop) with a 3840x2160 poster,
// in each video mode, next to the way that builds the poster's black box at
// full resolution and scales it to the canvas (the reference, measured in the
// same run), as a ratio. Then the main window's stall while a tile takes a
// movie whose frames hold the most pixels a movie may have (8192 x 8192
// FFV1), against a 1920x1080 one made the same way (needs FFmpeg's
// command-line tool): the longest the event loop is held while a drop's or a
// preset's poster is made on its worker, against the whole wait of a tile
// that makes the poster on the window's thread (as every video did before).
// Runs headless: bin/bench_tiles [REPAINTS]
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "core/Module1.h"
#include "core/Pictures.h"
#include "core/kxMonitorSelector.h"
#include "platform/Dialogs.h"
#include "platform/FileRef.h"
#include "platform/media/MediaFile.h"
#include "ui/MainWindow.h"

namespace {

using Plan = kxMonitorSelector::BoxPlan;

// The reference: the whole box at the poster's resolution, the poster drawn
// into it unscaled, then the source part scaled to the canvas.
QImage FullResolution(const Plan& plan, const QImage& P, QSize canvas) {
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

// The reference's whole paint: its background, then the overlay and the
// label as the tile draws them.
void ReferencePaint(const kxMonitorSelector* tile, QPainter& g, QSize size) {
  const kxMonitorSelector* first = Module1::TheDisplayArray.value(0);
  const QImage& poster = Module1::VideoMode == 0 ? tile->PosterImage : first->PosterImage;
  const QRect desktop(Module1::BackgroundLeft, Module1::BackgroundTop, Module1::BackgroundWidth,
                      Module1::BackgroundHeight);
  const Plan plan = Module1::VideoMode == 2
                        ? kxMonitorSelector::Mode2Plan(poster.size(), desktop,
                                                       QRect(tile->RealLeft, tile->RealTop,
                                                             tile->RealWidth, tile->RealHeight))
                        : kxMonitorSelector::Mode0Plan(size, poster.size());
  const QImage background = FullResolution(plan, poster, size);
  g.drawImage(QRect(QPoint(0, 0), size), background, background.rect());
  const QImage overlay = PosterOverlay();
  g.save();
  g.setRenderHint(QPainter::SmoothPixmapTransform);
  g.drawImage(QRect(QPoint(0, 0), size), overlay, overlay.rect());
  g.restore();
  QFont font = g.font();
  font.setPointSize(10);
  font.setBold(true);
  g.setFont(font);
  const QString label = QStringLiteral("Display ") + QString::number(tile->DisplayNumber);
  g.setPen(Qt::black);
  g.drawText(QPoint(5, size.height() - 5), label);
  g.setPen(Qt::white);
  g.drawText(QPoint(4, size.height() - 6), label);
}

QImage Poster(int seed) {
  // Not one flat colour, so that nothing can take a shortcut through it.
  QImage poster(3840, 2160, QImage::Format_RGB32);
  for (int y = 0; y < poster.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(poster.scanLine(y));
    for (int x = 0; x < poster.width(); ++x)
      line[x] = qRgb((x + seed * 40) & 0xff, y & 0xff, ((x ^ y) + seed) & 0xff);
  }
  return poster;
}

// Median milliseconds of one repaint of every tile.
template <typename PaintOne>
double RepaintMs(int repaints, PaintOne paintOne) {
  QList<double> runs;
  for (int r = 0; r < repaints; ++r) {
    QElapsedTimer clock;
    clock.start();
    for (kxMonitorSelector* tile : std::as_const(Module1::TheDisplayArray)) {
      QImage target(tile->Canvas1()->size(), QImage::Format_RGB32);
      QPainter g(&target);
      paintOne(tile, g, target.size());
    }
    runs << clock.nsecsElapsed() / 1e6;
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

// How many pixels of the three tiles differ between the two ways by more
// than 8 in a channel: the picture must stay the same.
int PixelsOff() {
  int off = 0;
  for (kxMonitorSelector* tile : std::as_const(Module1::TheDisplayArray)) {
    QImage a(tile->Canvas1()->size(), QImage::Format_RGB32);
    QImage b(a.size(), QImage::Format_RGB32);
    {
      QPainter g(&a);
      tile->Canvas1_Paint(tile->Canvas1(), g);
    }
    {
      QPainter g(&b);
      ReferencePaint(tile, g, b.size());
    }
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) {
        const QRgb p = a.pixel(x, y);
        const QRgb q = b.pixel(x, y);
        if (std::abs(qRed(p) - qRed(q)) > 8 || std::abs(qGreen(p) - qGreen(q)) > 8 ||
            std::abs(qBlue(p) - qBlue(q)) > 8)
          ++off;
      }
  }
  return off;
}

// A 3 s FFV1 movie of w x h at 1 frame a second, with detail in every frame
// (a flat picture would decode faster than a real one).
bool MakeMovie(const QString& path, int w, int h) {
  return QProcess::execute("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                      QString("testsrc2=s=%1x%2:r=1:d=3").arg(w).arg(h), "-c:v",
                                      "ffv1", "-pix_fmt", "yuv420p", path}) == 0;
}

// Milliseconds the main window is held while tile 0 takes the movie at
// path on the window's thread: the file checked, its picture made, and the
// window repainted.
double StallMs(const QString& path, MainWindow* window, QSize* poster) {
  kxMonitorSelector* tile = Module1::TheDisplayArray.value(0);
  tile->ClearVideo();
  QElapsedTimer clock;
  clock.start();
  tile->OpenSelectedFolderItem(platform::FileRef::fromAbsolutePath(path));
  window->repaint();
  const double ms = clock.nsecsElapsed() / 1e6;
  *poster = tile->PosterImage.size();
  return ms;
}

struct DropFigures {
  double longestGapMs = 0;  // the event loop held at most this long
  double posterMs = 0;      // from the choice to the poster shown
};

// How a tile is given a movie whose poster is made on a worker.
using Choose = void (kxMonitorSelector::*)(const platform::FileRef&);

// Tile 0 takes the movie at path as a drop (ChooseMovie) or a preset
// (OpenPresetMovie) does, the poster made on its worker; a timer every 2 ms
// finds the longest time the event loop was held from the choice until the
// window has repainted with the poster.
DropFigures DropMs(const QString& path, MainWindow* window, Choose choose) {
  kxMonitorSelector* tile = Module1::TheDisplayArray.value(0);
  tile->ClearVideo();
  window->repaint();
  DropFigures figures;
  QElapsedTimer clock;
  clock.start();
  double lastTickMs = 0;
  QTimer ticks;
  QObject::connect(&ticks, &QTimer::timeout, [&] {
    const double now = clock.nsecsElapsed() / 1e6;
    figures.longestGapMs = std::max(figures.longestGapMs, now - lastTickMs);
    lastTickMs = now;
  });
  ticks.start(2);
  (tile->*choose)(platform::FileRef::fromAbsolutePath(path));
  lastTickMs = clock.nsecsElapsed() / 1e6;
  while (tile->PendingChoiceCount() > 0)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  figures.posterMs = clock.nsecsElapsed() / 1e6;
  // The repaint the poster asked for, within the loop as it comes.
  const double shownAt = clock.nsecsElapsed() / 1e6;
  while (clock.nsecsElapsed() / 1e6 < shownAt + 50)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  return figures;
}

void StallFigures(MainWindow* window) {
  QTemporaryDir dir;
  const QString largest = dir.filePath("largest.mkv");
  const QString hd = dir.filePath("hd.mkv");
  const int side = 8192;
  static_assert(qint64(8192) * 8192 == media::kMaxFramePixels, "the movie is at the bound");
  if (!MakeMovie(largest, side, side) || !MakeMovie(hd, 1920, 1080)) {
    std::printf("(the movies cannot be made)\n");
    return;
  }
  auto dialogs = std::make_shared<platform::ScriptedDialogs>();
  platform::Dialogs::install(dialogs);
  Module1::VideoMode = 0;
  QList<double> big, small, gaps, posters, presetGaps, presetPosters;
  QSize bigPoster, smallPoster;
  for (int run = 0; run < 3; ++run) {
    big << StallMs(largest, window, &bigPoster);
    small << StallMs(hd, window, &smallPoster);
    const DropFigures drop = DropMs(largest, window, &kxMonitorSelector::ChooseMovie);
    gaps << drop.longestGapMs;
    posters << drop.posterMs;
    const DropFigures preset = DropMs(largest, window, &kxMonitorSelector::OpenPresetMovie);
    presetGaps << preset.longestGapMs;
    presetPosters << preset.posterMs;
  }
  platform::Dialogs::install(nullptr);
  std::sort(big.begin(), big.end());
  std::sort(small.begin(), small.end());
  std::sort(gaps.begin(), gaps.end());
  std::sort(posters.begin(), posters.end());
  std::sort(presetGaps.begin(), presetGaps.end());
  std::sort(presetPosters.begin(), presetPosters.end());
  std::printf(
      "\nmain window held while tile 0 takes a 3 s FFV1 movie (check, picture at half its\n"
      "duration, repaint; median of 3):\n"
      "  before (recorded, former engine): 8192x8192 1024-1064 ms, poster 8192x8192 (256 MB);\n"
      "  16254x16254 3 s, taken\n");
  std::printf("  %dx%d (the largest accepted): %.0f ms, worst %.0f ms, poster %dx%d%s\n", side,
              side, big[1], big[2], bigPoster.width(), bigPoster.height(),
              dialogs->shown.isEmpty() ? "" : " (REFUSED)");
  std::printf("  1920x1080: %.0f ms, poster %dx%d\n", small[1], smallPoster.width(),
              smallPoster.height());
  std::printf("  ratio %.1fx; goal: the largest at most 1000 ms\n", big[1] / small[1]);
  std::printf(
      "dropped (poster made on a worker) %dx%d: event loop held at most %.1f ms (worst %.1f),\n"
      "  poster after %.0f ms; %.3f of the wait on the window's thread above;\n"
      "  goal: held at most 100 ms\n",
      side, side, gaps[1], gaps[2], posters[1], gaps[1] / big[1]);
  std::printf(
      "a preset's video (poster made on a worker) %dx%d: event loop held at most %.1f ms\n"
      "  (worst %.1f), poster after %.0f ms; %.3f of the wait on the window's thread above;\n"
      "  goal: held at most 100 ms\n",
      side, side, presetGaps[1], presetGaps[2], presetPosters[1], presetGaps[1] / big[1]);
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int repaints = argc > 1 ? std::max(1, atoi(argv[1])) : 15;

  const QList<QRect> displays = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024),
                                 QRect(3200, 0, 1920, 1080)};
  Module1::BackgroundWidth = 5120;
  Module1::BackgroundHeight = 1080;
  Module1::InitialScreenCount = displays.size();
  // The tiles embedded in the main window at 1600 x 900, where its map puts them.
  MainWindow* window = MainWindow::instance();
  window->resize(1600, 900);
  const QList<QRect> map = MainWindow::DisplayMap(1600, 900, QRect(0, 0, 5120, 1080), displays);
  for (int i = 0; i < displays.size(); ++i) {
    auto* tile = new kxMonitorSelector(window);
    tile->DisplayNumber = i;
    tile->RealLeft = displays[i].left();
    tile->RealTop = displays[i].top();
    tile->RealWidth = displays[i].width();
    tile->RealHeight = displays[i].height();
    tile->setGeometry(map[i]);
    tile->PosterImage = Poster(i);
    tile->show();  // a hidden tile lays out its canvas only when shown
    Module1::TheDisplayArray << tile;
  }
  window->show();
  QCoreApplication::processEvents();
  if (PosterOverlay().isNull()) std::printf("(the overlay picture was not found)\n");

  std::printf(
      "repaint of 3 tiles, poster 3840x2160, desktop 5120x1080, canvases %dx%d %dx%d %dx%d\n",
      map[0].width() - 2, map[0].height() - 2, map[1].width() - 2, map[1].height() - 2,
      map[2].width() - 2, map[2].height() - 2);
  std::printf("%-10s %14s %16s %8s %22s %14s\n", "mode", "tiles (ms)", "full res (ms)", "ratio",
              "pixels off by > 8/255", "window (ms)");
  const char* names[] = {"Standard", "Mirrored", "Spanned"};
  for (int mode = 0; mode < 3; ++mode) {
    Module1::VideoMode = mode;
    const double now = RepaintMs(repaints, [](kxMonitorSelector* tile, QPainter& g, QSize) {
      tile->Canvas1_Paint(tile->Canvas1(), g);
    });
    const double reference = RepaintMs(std::max(3, repaints / 5), ReferencePaint);
    // The whole window as the toolkit paints it: background, then the tiles.
    QList<double> grabs;
    for (int r = 0; r < repaints; ++r) {
      QElapsedTimer clock;
      clock.start();
      window->grab();
      grabs << clock.nsecsElapsed() / 1e6;
    }
    std::sort(grabs.begin(), grabs.end());
    std::printf("%-10s %14.2f %16.2f %8.3f %22d %14.2f\n", names[mode], now, reference,
                now / reference, PixelsOff(), grabs[grabs.size() / 2]);
  }
  StallFigures(window);
  delete window;  // and its tiles
  Module1::TheDisplayArray.clear();
  return 0;
}
