#include "platform/media/ReferenceMovieFormat.h"

#include <QFile>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace media {

namespace {

// A reference movie is a few hundred bytes; this bound keeps a large media file
// that happens to start like one from being read whole.
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

QByteArray encodePath(const QString& path) {
  const QByteArray utf8 = path.toUtf8();
  QByteArray out;
  for (char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7f || b == '%') {
      out += '%';
      out += QByteArray::number(b, 16).rightJustified(2, '0').toUpper();
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<QString> decodePath(const QByteArray& text) {
  QByteArray out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const QByteArray hex = text.mid(i + 1, 2);
    if (!std::isxdigit(static_cast<unsigned char>(hex[0])) ||
        !std::isxdigit(static_cast<unsigned char>(hex[1])))
      return std::nullopt;
    const int b = hex.toInt(nullptr, 16);
    out += static_cast<char>(b);
    i += 2;
  }
  return QString::fromUtf8(out);
}

QByteArray number(double value) {
  return QByteArray::number(value, 'g', 17);
}

std::optional<double> parseNumber(const QByteArray& text, bool allowZero = true) {
  bool ok = false;
  const double v = text.toDouble(&ok);
  if (!ok || !std::isfinite(v) || v < 0 || (!allowZero && v == 0)) return std::nullopt;
  return v;
}

}  // namespace

bool ReferenceMovieFormat::isReferenceMovie(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray magic = QByteArray(kMagic) + ' ';
  return file.read(magic.size()) == magic;
}

std::optional<std::vector<ReferenceTrack>> ReferenceMovieFormat::read(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes) return std::nullopt;
  return parse(file.readAll());
}

std::optional<std::vector<ReferenceTrack>> ReferenceMovieFormat::parse(const QByteArray& text) {
  const QList<QByteArray> lines = text.split('\n');
  if (lines.isEmpty() || lines[0] != QByteArray(kMagic) + ' ' + QByteArray::number(kVersion))
    return std::nullopt;
  std::vector<ReferenceTrack> tracks;
  bool ended = false;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray& line = lines[i];
    if (ended) {
      if (!line.isEmpty()) return std::nullopt;
      continue;
    }
    const QList<QByteArray> f = line.split(' ');
    if (f[0] == "end" && f.size() == 1) {
      ended = true;
    } else if (f[0] == "track" && f.size() == 5) {
      ReferenceTrack t;
      t.kind = QString::fromLatin1(f[1]);
      bool okW = false, okH = false;
      t.width = f[2].toInt(&okW);
      t.height = f[3].toInt(&okH);
      const auto rate = parseNumber(f[4]);
      if (t.kind.size() != 4 || !okW || !okH || t.width < 0 || t.height < 0 || !rate)
        return std::nullopt;
      t.frameRate = *rate;
      tracks.push_back(std::move(t));
    } else if (f[0] == "segment" && f.size() == 5 && !tracks.empty()) {
      ReferenceSegment s;
      bool ok = false;
      s.sourceTrack = f[1].toInt(&ok);
      const auto start = parseNumber(f[2]);
      const auto duration = parseNumber(f[3]);
      const auto path = decodePath(f[4]);
      if (!ok || s.sourceTrack < 1 || !start || !duration || !path || path->isEmpty())
        return std::nullopt;
      s.startSeconds = *start;
      s.durationSeconds = *duration;
      s.sourcePath = *path;
      tracks.back().segments.push_back(std::move(s));
    } else {
      return std::nullopt;
    }
  }
  if (!ended) return std::nullopt;
  return tracks;
}

QByteArray ReferenceMovieFormat::serialise(const std::vector<ReferenceTrack>& tracks) {
  QByteArray out = QByteArray(kMagic) + ' ' + QByteArray::number(kVersion) + '\n';
  for (const ReferenceTrack& t : tracks) {
    out += "track " + t.kind.toLatin1() + ' ' + QByteArray::number(t.width) + ' ' +
           QByteArray::number(t.height) + ' ' + number(t.frameRate) + '\n';
    for (const ReferenceSegment& s : t.segments) {
      out += "segment " + QByteArray::number(s.sourceTrack) + ' ' + number(s.startSeconds) + ' ' +
             number(s.durationSeconds) + ' ' + encodePath(s.sourcePath) + '\n';
    }
  }
  out += "end\n";
  return out;
}

bool ReferenceMovieFormat::write(const QString& path, const std::vector<ReferenceTrack>& tracks) {
  // Written beside the target and renamed over it, so a reader sees the old
  // file or the new one, never half of one. Not synced to disk: these movies
  // are read back by this system, and a sync would cost more than composing.
  const QString part = path + QStringLiteral(".part");
  QFile file(part);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const QByteArray text = serialise(tracks);
  const bool written = file.write(text) == text.size() && file.flush();
  file.close();
  if (!written ||
      std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) != 0) {
    QFile::remove(part);
    return false;
  }
  return true;
}

}  // namespace media
