// The display tile's preview: the boxing arithmetic of the worked examples,
// and what a tile's canvas shows in each video mode.
#include <QPainter>
#include <QtTest>

#include "core/Module1.h"
#include "core/kxMonitorSelector.h"

using Plan = kxMonitorSelector::BoxPlan;

namespace {

// The colour a canvas shows where no poster is drawn; the cases below expect it at probes that
// fall inside the bezel and below the gloss.
const QRgb kFill = qRgb(121, 172, 225);

QImage solid(int w, int h, QColor colour) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

// Every pixel tells where it came from.
QImage numbered(int w, int h) {
  // Red is x & 255, green is y & 255, and blue packs the high bits, so every pixel is distinct for
  // sizes up to 4096; for example, (300, 10) becomes (44, 10, 16).
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.setPixel(x, y, qRgb(x & 255, y & 255, (x >> 8) * 16 + (y >> 8)));
  return image;
}

}  // namespace

using Probes = QList<QPoint>;

class tst_monitorselector : public QObject {
  Q_OBJECT

  kxMonitorSelector* tile(int i) { return Module1::TheDisplayArray[i]; }
  QImage canvasOf(int i) {
    // grab() renders the canvas widget; converting to RGB32 makes its pixels compare exactly with
    // qRgb values.
    return tile(i)->Canvas1()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }

 private slots:
  // Two 1920x1080 displays side by side, at RealLeft 0 and 1920, give a 3840x1080 desktop box;
  // processEvents lets the shown tiles settle before any grab.
  void init() {
    Module1::ResetToStartValues();
    for (int i = 0; i < 2; ++i) {
      auto* t = new kxMonitorSelector();
      t->DisplayNumber = i;
      t->RealLeft = i * 1920;
      t->RealWidth = 1920;
      t->RealHeight = 1080;
      // 200x112 minus a one-pixel margin on every side leaves a 198x110 canvas.
      t->setGeometry(0, 0, 200, 112);  // canvas 198 x 110
      t->show();
      Module1::TheDisplayArray.append(t);
    }
    Module1::InitialScreenCount = 2;
    Module1::BackgroundWidth = 3840;
    Module1::BackgroundHeight = 1080;
    QCoreApplication::processEvents();
  }
  void cleanup() {
    // Deleting the tiles and resetting Module1 makes each case start again from the start values.
    qDeleteAll(Module1::TheDisplayArray);
    Module1::ResetToStartValues();
  }

  void aNewTile() {
    kxMonitorSelector t;
    QCOMPARE(t.size(), QSize(256, 256));
    QVERIFY(t.isHidden());
    QVERIFY(t.Audio);
    QVERIFY(t.PosterImage.isNull());
    QVERIFY(t.SelectedMovie.isNone());
    t.setGeometry(10, 10, 120, 90);
    t.show();
    // The canvas is the tile's rectangle inset by one pixel, 120x90 becoming 118x88 at (1, 1), and
    // it follows every resize.
    QCOMPARE(t.Canvas1()->geometry(), QRect(1, 1, 118, 88));  // one-pixel margin
    t.resize(300, 40);
    QCOMPARE(t.Canvas1()->geometry(), QRect(1, 1, 298, 38));
  }

  void mode0Plan_data() {
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<QSize>("poster");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QPoint>("posterAt");
    // The canvas ratio, 198/110 = 1.8, is wider than the poster's 1.33, so the box keeps height
    // 480 and takes width 480*198/110 = 864; the poster is centred at (864-640)/2 = 112.
    QTest::newRow("pillar-boxed") << QSize(198, 110) << QSize(640, 480) << QSize(864, 480)
                                  << QPoint(112, 0);
    // The canvas is taller than the poster, so the box keeps width 1920 with height 1920*198/110 =
    // 3456; the poster is centred at (3456-1080)/2 = 1188.
    QTest::newRow("letter-boxed") << QSize(110, 198) << QSize(1920, 1080) << QSize(1920, 3456)
                                  << QPoint(0, 1188);
    // 720*198/110 = 1296, leaving bands of 8 on each side.
    QTest::newRow("almost equal") << QSize(198, 110) << QSize(1280, 720) << QSize(1296, 720)
                                  << QPoint(8, 0);
    // 160:90 equals 1920:1080, so the box is the poster itself with no bands.
    QTest::newRow("equal ratio") << QSize(160, 90) << QSize(1920, 1080) << QSize(1920, 1080)
                                 << QPoint(0, 0);
  }
  void mode0Plan() {
    QFETCH(QSize, canvas);
    QFETCH(QSize, poster);
    QFETCH(QSize, box);
    QFETCH(QPoint, posterAt);
    const Plan plan = kxMonitorSelector::Mode0Plan(canvas, poster);
    QCOMPARE(plan.box, box);
    QCOMPARE(plan.posterAt, posterAt);
    // In mode 0 the whole box is shown, so the source is the full box.
    QCOMPARE(plan.source, QRect(QPoint(0, 0), box));
  }

  void mode2Plan_data() {
    QTest::addColumn<QRect>("desktop");
    QTest::addColumn<QRect>("display");
    QTest::addColumn<QSize>("poster");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QPoint>("posterAt");
    QTest::addColumn<QRect>("source");
    // The desktop ratio is 3840/1080, so a 360-high box is 1280 wide and the poster sits at
    // (1280-640)/2 = 320; at a scale of 1/3 the display 1920..3840 becomes box x 640, width 640.
    QTest::newRow("right of two") << QRect(0, 0, 3840, 1080) << QRect(1920, 0, 1920, 1080)
                                  << QSize(640, 360) << QSize(1280, 360) << QPoint(320, 0)
                                  << QRect(640, 0, 640, 360);
    // The scale is 1, so the box is the desktop: the poster sits at (3200-1920)/2 = 640, and the
    // display maps to x -1280-(-1280) = 0, y 56, size 1280x1024.
    QTest::newRow("left, lower") << QRect(-1280, 0, 3200, 1080) << QRect(-1280, 56, 1280, 1024)
                                 << QSize(1920, 1080) << QSize(3200, 1080) << QPoint(640, 0)
                                 << QRect(0, 56, 1280, 1024);
    // The main display starts at 0-(-1280) = 1280 in box coordinates.
    QTest::newRow("main of those")
        << QRect(-1280, 0, 3200, 1080) << QRect(0, 0, 1920, 1080) << QSize(1920, 1080)
        << QSize(3200, 1080) << QPoint(640, 0) << QRect(1280, 0, 1920, 1080);
  }
  void mode2Plan() {
    QFETCH(QRect, desktop);
    QFETCH(QRect, display);
    QFETCH(QSize, poster);
    QFETCH(QSize, box);
    QFETCH(QPoint, posterAt);
    QFETCH(QRect, source);
    const Plan plan = kxMonitorSelector::Mode2Plan(poster, desktop, display);
    QCOMPARE(plan.box, box);
    QCOMPARE(plan.posterAt, posterAt);
    QCOMPARE(plan.source, source);
  }

  // The worked examples drawn with the canvas at the size of what it shows,
  // so that each canvas pixel is one poster pixel or black: the poster's
  // part lands exactly where the box would have it. Expected (-1, -1): black.
  void drawnAtScaleOne_data() {
    // Each probe lists a canvas point, and each expected entry is the poster pixel it must show.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<QRect>("desktop");
    QTest::addColumn<QRect>("display");
    QTest::addColumn<QSize>("poster");
    QTest::addColumn<Probes>("at");
    QTest::addColumn<Probes>("expected");
    const QPoint black(-1, -1);
    // Columns 0..111 are band, 112..751 are poster x 0..639, and 752 onwards is band again.
    QTest::newRow("Mode0: pillar-boxed 640 x 480")
        << 0 << QSize(864, 480) << QRect() << QRect() << QSize(640, 480)
        << Probes{{111, 240}, {112, 0}, {751, 479}, {752, 10}}
        << Probes{black, {0, 0}, {639, 479}, black};
    // The source starts at box x 640 and the poster at box x 320, so canvas x 0 shows poster x 320
    // and canvas 320 is box x 960, past the poster's end.
    QTest::newRow("Mode2: right of two")
        << 2 << QSize(640, 360) << QRect(0, 0, 3840, 1080) << QRect(1920, 0, 1920, 1080)
        << QSize(640, 360) << Probes{{0, 0}, {319, 359}, {320, 0}, {639, 359}}
        << Probes{{320, 0}, {639, 359}, black, black};
    // The poster starts at box x 640, so canvas 639 is band; canvas (700, 10) is box (700, 66),
    // which is poster (60, 66).
    QTest::newRow("Mode2: left, lower")
        << 2 << QSize(1280, 1024) << QRect(-1280, 0, 3200, 1080) << QRect(-1280, 56, 1280, 1024)
        << QSize(1920, 1080) << Probes{{639, 0}, {640, 0}, {1279, 1023}, {700, 10}}
        << Probes{black, {0, 56}, {639, 1079}, {60, 66}};
    // Canvas x 0 is box x 1280, poster x 640; box x 2560 is where the poster ends, so canvas 1280
    // is black.
    QTest::newRow("Mode2: main of those")
        << 2 << QSize(1920, 1080) << QRect(-1280, 0, 3200, 1080) << QRect(0, 0, 1920, 1080)
        << QSize(1920, 1080) << Probes{{0, 0}, {1279, 1079}, {1280, 500}, {1919, 0}}
        << Probes{{640, 0}, {1919, 1079}, black, black};
    // The poster covers box x 1600..2239, wholly outside the display's 0..1279, so everything is
    // band.
    QTest::newRow("Mode2: wholly in a band")
        << 2 << QSize(1280, 1080) << QRect(0, 0, 3840, 1080) << QRect(0, 0, 1280, 1080)
        << QSize(640, 1080) << Probes{{0, 0}, {640, 540}, {1279, 1079}}
        << Probes{black, black, black};
  }
  void drawnAtScaleOne() {
    QFETCH(int, mode);
    QFETCH(QSize, canvas);
    QFETCH(QRect, desktop);
    QFETCH(QRect, display);
    QFETCH(QSize, poster);
    QFETCH(Probes, at);
    QFETCH(Probes, expected);
    // A numbered poster lets each probe tell which poster pixel landed where.
    const QImage P = numbered(poster.width(), poster.height());
    const Plan plan = mode == 0 ? kxMonitorSelector::Mode0Plan(canvas, poster)
                                : kxMonitorSelector::Mode2Plan(poster, desktop, display);
    QImage image(canvas, QImage::Format_RGB32);
    // Green is neither black nor a poster pixel, so a probe passes only if DrawPlan painted that
    // point, bands included.
    image.fill(Qt::green);
    {
      QPainter g(&image);
      kxMonitorSelector::DrawPlan(g, plan, P, canvas);
    }
    for (int i = 0; i < at.size(); ++i) {
      const QRgb want = expected[i].x() < 0 ? qRgb(0, 0, 0) : P.pixel(expected[i]);
      QVERIFY2(image.pixel(at[i]) == want,
               qPrintable(QStringLiteral("at %1,%2").arg(at[i].x()).arg(at[i].y())));
    }
  }

  void mode0ImageBoxesThePosterInBlack() {
    // The image is drawn at tile 0's canvas size, 198x110.
    const QImage image = tile(0)->Mode0Image(solid(640, 480, Qt::white));
    QCOMPARE(image.size(), QSize(198, 110));
    // 864 box columns on 198: black up to 25.7 and from 172.3.
    QCOMPARE(image.pixel(10, 55), qRgb(0, 0, 0));
    QCOMPARE(image.pixel(99, 55), qRgb(255, 255, 255));
    QCOMPARE(image.pixel(188, 55), qRgb(0, 0, 0));
  }

  void standardShowsEachTilesOwnPosterOrTheFill() {
    // Only tile 1 gets a poster, and VideoMode is left at its start value.
    tile(1)->PosterImage = solid(1920, 1080, Qt::white);
    const QImage a = canvasOf(0);
    const QImage b = canvasOf(1);
    // Below the gloss and inside the bezel the overlay is transparent.
    QCOMPARE(a.pixel(99, 80), kFill);
    QCOMPARE(b.pixel(99, 80), qRgb(255, 255, 255));
  }

  void mirroredShowsDisplay0sPosterEverywhere() {
    // In mode 1 every tile draws display 0's poster.
    Module1::VideoMode = 1;
    tile(1)->PosterImage = solid(1920, 1080, Qt::white);
    QCOMPARE(canvasOf(0).pixel(99, 80), kFill);
    QCOMPARE(canvasOf(1).pixel(99, 80), kFill);  // its own poster does not count
    // Once display 0 has a poster, tile 1 shows it too.
    tile(0)->PosterImage = solid(1920, 1080, Qt::red);
    QCOMPARE(canvasOf(1).pixel(99, 80), qRgb(255, 0, 0));
  }

  void spannedShowsThisDisplaysPartOfTheSpan() {
    // Poster 1920 x 1080 over the box -1280,0 3200 x 1080: black bands of
    // 640 desktop pixels at either side.
    Module1::VideoMode = 2;
    Module1::BackgroundLeft = -1280;
    Module1::BackgroundWidth = 3200;
    // This builds the "left, lower" layout from the Mode2 examples: tile 0 is the main display at
    // 0, and tile 1 is at -1280,56 with size 1280x1024.
    tile(0)->RealLeft = 0;
    tile(1)->RealLeft = -1280;
    tile(1)->RealTop = 56;
    tile(1)->RealWidth = 1280;
    tile(1)->RealHeight = 1024;
    tile(0)->PosterImage = solid(1920, 1080, Qt::white);
    const QImage left = canvasOf(1);
    // Box columns 0..639 are band, which is 198*640/1280 = 99 canvas pixels of the left tile, so x
    // 40 is black and x 150 is poster.
    QCOMPARE(left.pixel(40, 80), qRgb(0, 0, 0));
    QCOMPARE(left.pixel(150, 80), qRgb(255, 255, 255));
    // The main display spans box x 1280..3199 and the poster ends at 2560, so the poster reaches
    // canvas x 198*1280/1920 = 132.
    const QImage main = canvasOf(0);
    QCOMPARE(main.pixel(60, 80), qRgb(255, 255, 255));  // 2/3 of it is poster
    QCOMPARE(main.pixel(180, 80), qRgb(0, 0, 0));
  }

  void theLabelIsWhiteOnAShadowInTheBottomLeft() {
    const QImage a = canvasOf(0);
    int white = 0;
    int black = 0;
    // Scans a strip in the bottom-left corner, clear of the three-pixel edge, where the white
    // label text and its black shadow are drawn.
    for (int x = 3; x < 70; ++x)
      for (int y = a.height() - 20; y < a.height() - 3; ++y) {
        if (a.pixel(x, y) == qRgb(255, 255, 255)) ++white;
        if (a.pixel(x, y) == qRgb(0, 0, 0)) ++black;
      }
    QVERIFY(white > 20);
    QVERIFY(black > 5);
    // Nothing of the label outside its corner.
    QCOMPARE(a.pixel(150, 100), kFill);
  }
};

// The tiles are widgets that get grabbed, so this test needs a full QApplication.
QTEST_MAIN(tst_monitorselector)
#include "tst_monitorselector.moc"
