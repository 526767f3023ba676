// Generated test movies whose every frame shows its own frame number, and
// reading that number back from a picture or a screenshot. Used by the tests
// and the benchmarks. Any thread.
//
// The code is a band across the middle of the frame (35% to 65% of its
// height) of 18 equal blocks over the full width: a white start block, the 16
// bits of the frame number (most significant first, white = 1) and a black
// end block. Big blocks survive scaling and H.264 compression.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>

namespace testmedia {

struct Spec {
  int width = 320;
  int height = 180;
  double fps = 30;
  double seconds = 3;
  double keyframeIntervalSeconds = 1;
  bool sound = false;       // a 440 Hz tone in an AAC track
  int bitRateKbps = 0;      // 0: encoder default; otherwise held constant (padded when needed)
  bool indexFirst = false;  // the MP4 index before the media, as when prepared for streaming
};

// Writes an H.264 movie (in an MP4 file, whatever the name) to path.
bool generate(const QString& path, const Spec& spec);

// Copies the streams of movie into an MPEG transport stream at ts, a
// container without an index (with FFmpeg's command-line tool).
bool remuxToTransportStream(const QString& movie, const QString& ts);

// The frame number shown in area of image (the whole image when area is
// empty); -1 when no frame number can be read there.
int readFrameNumber(const QImage& image, const QRect& area = {});

}  // namespace testmedia
