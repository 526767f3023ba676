// Writes frame-numbered test movies and reads frame numbers back from
// pictures, for the benchmarks and the end-to-end scripts.
//
//   plenova-testmedia generate OUT [--width W] [--height H] [--fps F] [--seconds S]
//                     [--keyframe-interval S] [--sound] [--bitrate KBPS]
//   plenova-testmedia read PICTURE [--area X,Y,W,H]     prints the number, or -1
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QImage>
#include <QTextStream>
#include <cstdio>

#include "support/TestMedia.h"

// Parses a command and a file name, then either builds a testmedia::Spec from the options and
// writes a movie with testmedia::generate, or loads a picture and prints the number
// testmedia::readFrameNumber finds in it. Exit code 2 means a usage problem (wrong argument count,
// malformed --area, unknown command), 1 means the file could not be written or read, and 0 means
// success. Options left out take the defaults declared with them, so a bare generate asks for a
// 320x180, 30 fps, three-second movie.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription("Frame-numbered test movies");
  parser.addHelpOption();
  parser.addPositionalArgument("command", "generate or read");
  parser.addPositionalArgument("file", "the movie to write, or the picture to read");
  const QCommandLineOption width("width", "picture width", "pixels", "320");
  const QCommandLineOption height("height", "picture height", "pixels", "180");
  const QCommandLineOption fps("fps", "frames per second", "rate", "30");
  const QCommandLineOption seconds("seconds", "length", "seconds", "3");
  const QCommandLineOption keyframes("keyframe-interval", "seconds between key frames", "seconds",
                                     "1");
  // A flag with no value, so only its presence is checked, through isSet.
  const QCommandLineOption sound("sound", "add a 440 Hz tone");
  const QCommandLineOption bitrate("bitrate", "constant bit rate (0: encoder default)", "kbps",
                                   "0");
  const QCommandLineOption area("area", "where the movie is in the picture", "x,y,w,h");
  parser.addOptions({width, height, fps, seconds, keyframes, sound, bitrate, area});
  parser.process(app);
  const QStringList args = parser.positionalArguments();
  QTextStream err(stderr), out(stdout);
  // Both commands need exactly a command and one file, so any other count is a usage error.
  if (args.size() != 2) {
    err << parser.helpText();
    return 2;
  }
  if (args[0] == "generate") {
    testmedia::Spec spec;
    spec.width = parser.value(width).toInt();
    spec.height = parser.value(height).toInt();
    spec.fps = parser.value(fps).toDouble();
    spec.seconds = parser.value(seconds).toDouble();
    spec.keyframeIntervalSeconds = parser.value(keyframes).toDouble();
    spec.sound = parser.isSet(sound);
    spec.bitRateKbps = parser.value(bitrate).toInt();
    if (!testmedia::generate(args[1], spec)) {
      err << "could not write " << args[1] << "\n";
      return 1;
    }
    return 0;
  }
  if (args[0] == "read") {
    const QImage image(args[1]);
    if (image.isNull()) {
      err << "could not read " << args[1] << "\n";
      return 1;
    }
    // Stays a null QRect when --area is not given.
    QRect rect;
    if (parser.isSet(area)) {
      const QStringList v = parser.value(area).split(',');
      // "10,20,30" has three parts and is rejected with exit code 2.
      if (v.size() != 4) {
        err << "--area wants x,y,w,h\n";
        return 2;
      }
      rect = QRect(v[0].toInt(), v[1].toInt(), v[2].toInt(), v[3].toInt());
    }
    out << testmedia::readFrameNumber(image, rect) << "\n";
    return 0;
  }
  // Any command other than generate or read ends here.
  err << parser.helpText();
  return 2;
}
