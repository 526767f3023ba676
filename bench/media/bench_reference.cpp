// What opening a movie costs when the file is hostile, against opening a
// presentation's own temporary movie in the same run. Any file can be a
// reference movie, so each of these shapes must cost about as much as the
// ordinary one (and be refused where it is past the load bounds):
//  - a file naming itself under four spellings of its path;
//  - four files a level over eight levels, each naming all four below;
//  - a million empty tracks;
//  - hundreds of tracks whose pieces leave gaps, so that every track below
//    is carved by all the ones above;
//  - Matroska files listing a million empty tracks, in the header and behind
//    a cluster where only the seek head leads to them.
// Opening means loading the composition and finding where each track is
// drawn, as a player does. Argument: a work folder (a temporary one if none).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "platform/media/Composition.h"
#include "platform/media/EditableMovie.h"
#include "support/TestMedia.h"

namespace {

QString work;
QString file(const QString& name) {
  return QDir(work).filePath(name);
}

const QByteArray kHead = "PLENOVA-REFERENCE-MOVIE 1\n";

QByteArray segment(const QString& source, double seconds) {
  return "segment 1 0 " + QByteArray::number(seconds, 'g', 17) + ' ' + QFile::encodeName(source) +
         '\n';
}

QString write(const QString& name, const QByteArray& text) {
  QFile f(file(name));
  if (!f.open(QIODevice::WriteOnly)) return {};
  f.write(text);
  return f.fileName();
}

struct Opening {
  double ms = 0;
  bool opened = false;
  media::LoadCount spent;
};

Opening open(const QString& path) {
  std::vector<double> ms;
  Opening o;
  for (int i = 0; i < 5; ++i) {
    QElapsedTimer t;
    t.start();
    const auto c = media::Composition::load(path, &o.spent);
    if (c) c->visibleSpans();
    ms.push_back(t.nsecsElapsed() / 1e6);
    o.opened = c.has_value();
  }
  std::sort(ms.begin(), ms.end());
  o.ms = ms[ms.size() / 2];
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QCoreApplication app(argc, argv);
  QTemporaryDir temporary;
  work = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path();
  QDir().mkpath(work);
  const QString source = file("source.mp4");
  testmedia::generate(source, {.width = 320, .height = 180, .fps = 10, .seconds = 10});
  testmedia::generate(file("filler"), {.width = 160, .height = 90, .fps = 1, .seconds = 30});

  // The ordinary movie: what the presentation composes for one display.
  QElapsedTimer composing;
  composing.start();
  {
    auto src = media::EditableMovie::open(source);
    auto filler = media::EditableMovie::open(file("filler"));
    auto mv = media::EditableMovie::create(file("tmp_0"));
    const int fillerTrack = mv->addVideoTrack(320, 180, 1.0);
    mv->appendSegment(fillerTrack, *filler, 1, 0, 30, false, false);
    const int track = mv->addVideoTrack(320, 180, 10.0);
    mv->appendSegment(track, *src, 1, 0, 30, false, false);
  }
  const double composeMs = composing.nsecsElapsed() / 1e6;
  const Opening reference = open(file("tmp_0"));

  std::vector<std::pair<const char*, QString>> hostile;

  QDir(work).mkpath("d");
  write("d/self.mov", kHead + "track vide 320 180 10\n" + segment(source, 1) +
                          segment("self.mov", 1) + segment("./self.mov", 1) +
                          segment(file("d//self.mov"), 1) + segment(file("d/../d/self.mov"), 1) +
                          "end\n");
  hostile.emplace_back("itself under 4 spellings", file("d/self.mov"));

  QString top;
  double seconds = 10;
  for (int level = 0; level < 8; ++level) {
    for (int j = 0; j < 4; ++j) {
      QByteArray text = kHead + "track vide 320 180 10\n";
      for (int s = 0; s < 4; ++s)
        text +=
            segment(level == 0 ? source : file(QString("fan%1_%2").arg(level - 1).arg(s)), seconds);
      top = write(QString("fan%1_%2").arg(level).arg(j), text + "end\n");
    }
    seconds *= 4;
  }
  hostile.emplace_back("4 files a level, 8 levels", top);

  QByteArray empties = kHead;
  for (int i = 0; i < 980000; ++i) empties += "track vide 0 0 0\n";
  hostile.emplace_back("980,000 empty tracks", write("empties", empties + "end\n"));

  // Track k starts after a gap of 128k s, then alternates half a second of
  // source with half a second of nothing (a missing file).
  QByteArray gaps = kHead;
  for (int k = 0; k < 250; ++k) {
    gaps += "track vide 320 180 10\n" + segment(file("none"), 128.0 * k);
    for (int s = 0; s < 255; ++s) gaps += segment(s % 2 ? file("none") : source, 0.5);
  }
  hostile.emplace_back("250 tracks with gaps", write("gaps", gaps + "end\n"));

  // Matroska files listing a million empty tracks (2 MB each).
  auto element = [](const char* idHex, const QByteArray& content) {
    QByteArray size(1, '\x01');
    for (int k = 6; k >= 0; --k) size += char((quint64(content.size()) >> (8 * k)) & 0xFF);
    return QByteArray::fromHex(idHex) + size + content;
  };
  const QByteArray ebml =
      element("1A45DFA3", element("4282", "matroska") + element("4287", QByteArray(1, 4)) +
                              element("4285", QByteArray(1, 2)));
  QByteArray entries;
  for (int i = 0; i < 1000000; ++i) entries += QByteArray::fromHex("AE80");
  const QByteArray info = element("1549A966", element("2AD7B1", QByteArray::fromHex("0F4240")));
  const QByteArray cluster = element("1F43B675", element("E7", QByteArray(1, 0)));
  hostile.emplace_back(
      "matroska, 1,000,000 tracks",
      write("tracks.mkv", ebml + element("18538067", info + element("1654AE6B", entries))));
  // The seek head's one entry points past itself, the info and the cluster.
  auto seekHeadTo = [&](qint64 position) {
    QByteArray at;
    for (int k = 3; k >= 0; --k) at += char((position >> (8 * k)) & 0xFF);
    return element("114D9B74", element("4DBB", element("53AB", QByteArray::fromHex("1654AE6B")) +
                                                   element("53AC", at)));
  };
  const QByteArray seekHead = seekHeadTo(seekHeadTo(0).size() + info.size() + cluster.size());
  hostile.emplace_back(
      "matroska, the same past a cluster",
      write("behind.mkv",
            ebml + element("18538067", seekHead + info + cluster + element("1654AE6B", entries))));

  std::printf("Opening hostile movies (load and visible spans, median of 5)\n");
  std::printf("  a presentation's movie (reference): %.3f ms, %d loads; composing it %.3f ms\n",
              reference.ms, reference.spent.loads, composeMs);
  for (const auto& [name, path] : hostile) {
    const Opening o = open(path);
    std::printf("  %-34s %9.3f ms  %8.1fx the reference  %s, %d loads, %d tracks, %d pieces\n",
                name, o.ms, o.ms / reference.ms, o.opened ? "opened" : "refused", o.spent.loads,
                o.spent.tracks, o.spent.pieces);
  }
  return 0;
}
