/*
 * Reads, checks and writes reference-movie text. read bounds the file's size and hands its bytes
 * to parse, which walks the text line by line: the exact magic-and-version line first, then
 * "track" and "segment" lines split into at most five fields, until an "end" line. Every failure
 * returns null through refuse, which also records the reason in *why. serialise builds the text,
 * and write passes that text through parse before putting it in a ".part" file and renaming it
 * over the target. appendEncodedPath and decodePath are the two halves of the path's
 * percent-encoding.
 */
#include "platform/media/ReferenceMovieFormat.h"

#include <QByteArrayView>
#include <QFile>
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace media {

namespace {

// Escapes every byte of 0x20 or below (controls and the space), every byte of 0x7f or above (DEL
// and every byte of a non-ASCII UTF-8 character) and '%' as %XX with upper-case hex; a space
// becomes "%20".
void appendEncodedPath(QByteArray& out, const QString& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const QByteArray utf8 = path.toUtf8();
  for (char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7f || b == '%') {
      const char escaped[] = {'%', kHex[b >> 4], kHex[b & 0xf]};
      out.append(escaped, 3);
    } else {
      out += c;
    }
  }
}

// Decoding is more lenient than encoding: it also accepts lower-case hex and unescaped bytes. It
// refuses only an escape that is cut short or not hex.
std::optional<QString> decodePath(QByteArrayView text) {
  QByteArray out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // The two hex digits must lie inside the text: for "%4" of size 2, i + 2 is 2, so the text is
    // refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const QByteArrayView hex = text.sliced(i + 1, 2);
    if (!std::isxdigit(static_cast<unsigned char>(hex[0])) ||
        !std::isxdigit(static_cast<unsigned char>(hex[1])))
      return std::nullopt;
    out += static_cast<char>(hex.toInt(nullptr, 16));
    // Together with the loop's ++i, this steps past both hex digits.
    i += 2;
  }
  return QString::fromUtf8(out);
}

// Seventeen significant digits let any double survive the trip through text and parseNumber
// exactly; 0.1 is written as "0.10000000000000001".
QByteArray number(double value) {
  return QByteArray::number(value, 'g', 17);
}

std::optional<double> parseNumber(QByteArrayView text) {
  bool ok = false;
  const double v = text.toDouble(&ok);
  // Refuses text that is not a number, infinity, NaN and negatives, so every rate, start and
  // duration that is accepted is finite and at least 0.
  if (!ok || !std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

// The fields of a line, split at single spaces. No line of the format has
// more than kMaxFields, so a longer one is refused without splitting further.
constexpr int kMaxFields = 5;
struct Fields {
  std::array<QByteArrayView, kMaxFields> f;
  int count = 0;
};
// Splits at each single space, so two spaces in a row, or a trailing space, give an empty field
// that the checks in parse then refuse. "track vide 640 480 25" gives five fields; once five
// fields have been taken and another space follows, the line is refused.
std::optional<Fields> splitFields(QByteArrayView line) {
  Fields out;
  qsizetype from = 0;
  for (;;) {
    if (out.count == kMaxFields) return std::nullopt;
    const qsizetype space = line.indexOf(' ', from);
    if (space < 0) {
      out.f[out.count++] = line.sliced(from);
      return out;
    }
    out.f[out.count++] = line.sliced(from, space - from);
    from = space + 1;
  }
}

using Refusal = ReferenceMovieFormat::Refusal;

// Returns null so that callers can write "return refuse(...)" in one step.
std::optional<std::vector<ReferenceTrack>> refuse(Refusal reason, Refusal* why) {
  if (why) *why = reason;
  return std::nullopt;
}

}  // namespace

bool ReferenceMovieFormat::isReferenceMovie(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray magic = QByteArray(kMagic) + ' ';
  // Only the magic and its space are compared, so a file of any version passes; a shorter file
  // reads fewer bytes and does not match.
  return file.read(magic.size()) == magic;
}

std::optional<std::vector<ReferenceTrack>> ReferenceMovieFormat::read(const QString& path) {
  return read(path, Limits{}, nullptr);
}

std::optional<std::vector<ReferenceTrack>> ReferenceMovieFormat::parse(const QByteArray& text) {
  return parse(text, Limits{}, nullptr);
}

std::optional<std::vector<ReferenceTrack>> ReferenceMovieFormat::read(const QString& path,
                                                                      const Limits& limits,
                                                                      Refusal* why) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return refuse(Refusal::Unreadable, why);
  const qint64 maxBytes = std::min(limits.bytes, kMaxFileBytes);
  // The size is known before reading, so a large file is refused without reading any of it.
  if (file.size() > maxBytes) return refuse(Refusal::OverLimits, why);
  // Read one byte past the bound, so that a file that grew since its size
  // was taken is refused too rather than read whole.
  const QByteArray text = file.read(maxBytes + 1);
  if (text.size() > maxBytes) return refuse(Refusal::OverLimits, why);
  return parse(text, limits, why);
}

std::optional<std::vector<ReferenceTrack>> ReferenceMovieFormat::parse(const QByteArray& text,
                                                                       const Limits& limits,
                                                                       Refusal* why) {
  // Cleared first so that an accepted text leaves *why as None.
  if (why) *why = Refusal::None;
  // Checked here too, for callers that hand text to parse without going through read.
  if (text.size() > std::min(limits.bytes, kMaxFileBytes)) return refuse(Refusal::OverLimits, why);
  const QByteArrayView all(text);
  const QByteArray magic = QByteArray(kMagic) + ' ' + QByteArray::number(kVersion);
  std::vector<ReferenceTrack> tracks;
  qsizetype segmentCount = 0;
  double trackSeconds = 0;  // the sum of the last track's durations
  bool ended = false;
  bool first = true;
  // Uses <= so that a last line with no line break is still visited. When the text ends in '\n'
  // without "end", the empty piece after that break is refused as a line.
  for (qsizetype from = 0; from <= all.size();) {
    qsizetype newline = all.indexOf('\n', from);
    if (newline < 0) newline = all.size();
    const QByteArrayView line = all.sliced(from, newline - from);
    // May pass the size by one, which ends the loop.
    from = newline + 1;
    if (first) {
      if (line != QByteArrayView(magic)) return refuse(Refusal::Unreadable, why);
      first = false;
      continue;
    }
    const auto fields = splitFields(line);
    if (!fields) return refuse(Refusal::Unreadable, why);
    const auto& f = fields->f;
    const int n = fields->count;
    // Only a bare "end" with no further fields closes the file.
    if (f[0] == "end" && n == 1) {
      // Only empty lines may follow: the rest is line breaks alone.
      const QByteArrayView rest = from < all.size() ? all.sliced(from) : QByteArrayView();
      if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c == '\n'; }))
        return refuse(Refusal::Unreadable, why);
      ended = true;
      break;
    } else if (f[0] == "track" && n == 5) {
      // The limit is tested before the line is parsed: with tracks = 2, a third "track" line gives
      // OverLimits even if it is malformed.
      if (static_cast<qsizetype>(tracks.size()) >= limits.tracks)
        return refuse(Refusal::OverLimits, why);
      ReferenceTrack t;
      // The kind must be four characters, but which four is not checked.
      t.kind = QString::fromLatin1(f[1]);
      bool okW = false, okH = false;
      t.width = f[2].toInt(&okW);
      t.height = f[3].toInt(&okH);
      const auto rate = parseNumber(f[4]);
      if (t.kind.size() != 4 || !okW || !okH || t.width < 0 || t.height < 0 || !rate)
        return refuse(Refusal::Unreadable, why);
      t.frameRate = *rate;
      tracks.push_back(std::move(t));
      // Each track starts its own sum of segment durations.
      trackSeconds = 0;
    } else if (f[0] == "segment" && n == 5 && !tracks.empty()) {
      if (segmentCount >= limits.segments) return refuse(Refusal::OverLimits, why);
      ReferenceSegment s;
      bool ok = false;
      s.sourceTrack = f[1].toInt(&ok);
      const auto start = parseNumber(f[2]);
      const auto duration = parseNumber(f[3]);
      const auto path = decodePath(f[4]);
      if (!ok || s.sourceTrack < 1 || !start || !duration || !path || path->isEmpty())
        return refuse(Refusal::Unreadable, why);
      // Times past the largest double would make every later time infinite.
      trackSeconds += *duration;
      // Checked per segment and as a running sum per track: two segments of 1e308 seconds each
      // pass alone, but their sum overflows to infinity and is refused.
      if (!std::isfinite(*start + *duration) || !std::isfinite(trackSeconds))
        return refuse(Refusal::Unreadable, why);
      s.startSeconds = *start;
      s.durationSeconds = *duration;
      s.sourcePath = *path;
      tracks.back().segments.push_back(std::move(s));
      ++segmentCount;
    } else {
      return refuse(Refusal::Unreadable, why);
    }
  }
  // Reached when the text runs out without "end", as a truncated file does.
  if (!ended) return refuse(Refusal::Unreadable, why);
  return tracks;
}

// Does no checks of its own; a kind that is not four characters or an empty path yields text that
// parse refuses, which write relies on.
QByteArray ReferenceMovieFormat::serialise(const std::vector<ReferenceTrack>& tracks) {
  QByteArray out = QByteArray(kMagic) + ' ' + QByteArray::number(kVersion) + '\n';
  for (const ReferenceTrack& t : tracks) {
    out += "track " + t.kind.toLatin1() + ' ' + QByteArray::number(t.width) + ' ' +
           QByteArray::number(t.height) + ' ' + number(t.frameRate) + '\n';
    for (const ReferenceSegment& s : t.segments) {
      out += "segment " + QByteArray::number(s.sourceTrack) + ' ' + number(s.startSeconds) + ' ' +
             number(s.durationSeconds) + ' ';
      appendEncodedPath(out, s.sourcePath);
      out += '\n';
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
  const QByteArray text = serialise(tracks);
  // Parsed with the default limits.
  if (!parse(text)) return false;  // a file the reader would refuse is no movie
  QFile file(part);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  // A short write or a failed flush counts as a failure.
  const bool written = file.write(text) == text.size() && file.flush();
  // Closed before the rename so that all the bytes are in the file being renamed.
  file.close();
  if (!written ||
      std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) != 0) {
    // On any failure the part file is removed, and the target is left as it was.
    QFile::remove(part);
    return false;
  }
  return true;
}

}  // namespace media
