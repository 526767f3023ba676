// A decoded picture shown at its own size is converted by our own code; it
// must give the very pixels swscale gives, whatever the size, range and
// alignment of the memory it writes.
#include <QRandomGenerator>
#include <QtTest>

#include "platform/media/FrameConverter.h"

namespace {

media::FramePtr randomFrame(AVPixelFormat format, int width, int height, quint32 seed) {
  media::FramePtr frame = media::makeFrame();
  frame->format = format;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  QRandomGenerator random(seed);
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 ? height : (height + 1) / 2;
    for (int row = 0; row < rows; ++row) {
      uint8_t* line = frame->data[plane] + row * frame->linesize[plane];
      for (int x = 0; x < frame->linesize[plane]; ++x) line[x] = random.bounded(256);
    }
  }
  return frame;
}

// What swscale itself makes of the frame. Its unscaled converter works in
// steps of 8 pixels and writes up to 7 past the width, or leaves the last
// pixels unconverted when the rows are too short for that: its rows here
// leave room, and only the frame's own width is compared.
QImage swscaleImage(const AVFrame* frame) {
  QImage image(frame->width + 16, frame->height, QImage::Format_RGB32);
  media::SwsContextPtr sws(sws_getContext(
      frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
      frame->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
  uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
  int dstStride[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
  sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, dst, dstStride);
  return image.copy(0, 0, frame->width, frame->height);
}

// Pixels that differ, with the first of them described.
int differences(const QImage& ours, const QImage& theirs, QString* first) {
  int count = 0;
  for (int y = 0; y < theirs.height(); ++y)
    for (int x = 0; x < theirs.width(); ++x)
      if (ours.pixel(x, y) != theirs.pixel(x, y) && count++ == 0)
        *first = QString("at %1,%2: %3 against %4")
                     .arg(x)
                     .arg(y)
                     .arg(ours.pixel(x, y), 8, 16)
                     .arg(theirs.pixel(x, y), 8, 16);
  return count;
}

}  // namespace

class tst_FrameConverter : public QObject {
  Q_OBJECT

 private slots:
  void sameAsSwscale_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("misalign");  // bytes the rows are moved off a 16-byte boundary
    const struct {
      const char* name;
      AVPixelFormat format;
    } formats[] = {{"video range", AV_PIX_FMT_YUV420P}, {"full range", AV_PIX_FMT_YUVJ420P}};
    for (const auto& f : formats) {
      QTest::addRow("%s 1920x1080", f.name) << int(f.format) << 1920 << 1080 << 0;
      QTest::addRow("%s 1920x1080 unaligned", f.name) << int(f.format) << 1920 << 1080 << 4;
      QTest::addRow("%s 33x18 (a tail)", f.name) << int(f.format) << 33 << 18 << 0;
      QTest::addRow("%s 33x17 (odd height)", f.name) << int(f.format) << 33 << 17 << 0;
      QTest::addRow("%s 2x2", f.name) << int(f.format) << 2 << 2 << 0;
      QTest::addRow("%s 1x1", f.name) << int(f.format) << 1 << 1 << 0;
      QTest::addRow("%s 4x4 (narrower than a step)", f.name) << int(f.format) << 4 << 4 << 0;
      QTest::addRow("%s 38x6", f.name) << int(f.format) << 38 << 6 << 4;
      QTest::addRow("%s 16x2 unaligned", f.name) << int(f.format) << 16 << 2 << 8;
    }
  }
  void sameAsSwscale() {
    QFETCH(int, format);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, misalign);
    const media::FramePtr frame =
        randomFrame(static_cast<AVPixelFormat>(format), width, height, width * 31 + height);
    QVERIFY(frame);
    const QImage theirs = swscaleImage(frame.get());

    // Into memory of the caller's, as a window's pixels are written.
    const int stride = width * 4 + 64;
    std::vector<uchar> memory(stride * height + 64 + misalign, 0);
    uchar* origin = memory.data();
    origin += (16 - reinterpret_cast<std::uintptr_t>(origin) % 16) % 16 + misalign;
    media::FrameConverter converter;
    QVERIFY(converter.convertInto(frame.get(), QSize(width, height), origin, stride));
    const QImage ours(origin, width, height, stride, QImage::Format_RGB32);
    QString first;
    QCOMPARE(differences(ours, theirs, &first), 0);
    QCOMPARE(first, QString());
    // Nothing beside the picture is written: a window's other pixels stay.
    for (int y = 0; y < height; ++y)
      for (int b = width * 4; b < stride; ++b)
        QVERIFY2(origin[y * stride + b] == 0, qPrintable(QString("row %1 byte %2").arg(y).arg(b)));

    // And as a picture of its own.
    QCOMPARE(differences(converter.convert(frame.get(), QSize(width, height)), theirs, &first), 0);
  }
};

QTEST_GUILESS_MAIN(tst_FrameConverter)
#include "tst_FrameConverter.moc"
