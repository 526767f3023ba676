#include "core/Presets.h"

#include <locale.h>
#include <stdlib.h>

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QRadioButton>
#include <QSaveFile>
#include <QStringList>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/Module1.h"
#include "core/PresetFiles.h"
#include "core/kxMonitorSelector.h"
#include "platform/CooperativeThread.h"
#include "platform/Dialogs.h"
#include "platform/UserFolders.h"
#include "ui/MainWindow.h"

namespace {

using platform::FileRef;

const QString kOpenFailure = QStringLiteral("Error opening the preset file.");
const QString kSaveFailure = QStringLiteral(
    "Could not save the file. It may be in use, or you may not have permissions to write to "
    "this location.");

const QString kTrue = QStringLiteral("TRUE");
const QString kFalse = QStringLiteral("FALSE");
const QString kNil = QStringLiteral("NIL");

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Lines of a file of any kind and size: one bounded chunk is read at a time
// and a line is never held beyond the limit, so a movie or a huge file given
// as a preset costs no more memory than a real preset.
class LineReader {
 public:
  enum class Result { Line, TooLong, Failed };

  explicit LineReader(QFile& file) : file_(file) {}

  // The next line without its end. At the end of the file: an empty line.
  // A line over the limit is not read further: the caller gives up on it.
  Result next(QByteArray& line) {
    line.clear();
    for (;;) {
      if (pos_ == buffer_.size() && !fill()) break;
      const qsizetype start = pos_;
      while (pos_ < buffer_.size() && buffer_[pos_] != '\n' && buffer_[pos_] != '\r') ++pos_;
      const qsizetype length = pos_ - start;
      if (line.size() + length > Presets::kLineLimitBytes) {
        line.clear();
        return Result::TooLong;
      }
      line.append(buffer_.constData() + start, length);
      if (pos_ == buffer_.size()) continue;
      // A line end: LF, CR LF or CR.
      const char end = buffer_[pos_++];
      if (end == '\r' && (pos_ < buffer_.size() || fill()) && buffer_[pos_] == '\n') ++pos_;
      break;
    }
    return failed_ ? Result::Failed : Result::Line;
  }

  bool atEnd() { return pos_ == buffer_.size() && !fill(); }

 private:
  // False at the end of the file or after a read error.
  bool fill() {
    if (failed_) return false;
    buffer_.resize(16 * 1024);
    const qint64 n = file_.read(buffer_.data(), buffer_.size());
    if (n < 0) failed_ = true;
    buffer_.resize(n < 0 ? 0 : n);
    pos_ = 0;
    return n > 0;
  }

  QFile& file_;
  QByteArray buffer_;
  qsizetype pos_ = 0;
  bool failed_ = false;
};

// Field n (from 1) of a line; a field that the line does not have is empty.
QString field(const QStringList& fields, int n) {
  return fields.value(n - 1);
}

// An offset is a 32-bit Integer of pixels, cut toward zero from the number
// read. Negative, infinite, not-a-number and out-of-range values fail alike:
// converting them would be undefined, and no presentation could be built.
bool toOffset(double number, qint32& offset) {
  if (!(number >= 0) || !std::isfinite(number)) return false;
  const double whole = std::trunc(number);
  if (whole > std::numeric_limits<qint32>::max()) return false;
  offset = static_cast<qint32>(whole);
  return true;
}

bool isBoolean(const QString& text) {
  return text == kTrue || text == kFalse;
}

QString boolean(bool value) {
  return value ? kTrue : kFalse;
}

QRadioButton* modeButton(int mode) {
  MainWindow* window = MainWindow::instance();
  if (mode == 0) return window->RadioButton1();
  if (mode == 1) return window->RadioButton2();
  return window->RadioButton3();
}

// Both preset dialogs start in Documents (the home folder without one), offer
// only presets and are sheets of the main window.
platform::FileDialogSpec presetDialog(const QString& title, const QString& prompt) {
  platform::FileDialogSpec spec;
  spec.title = title;
  spec.prompt = prompt;
  spec.initialFolder = platform::UserFolders::documentsOrHome();
  spec.filter = PresetFiles::All();
  spec.filterName = PresetFiles::FilterName();
  spec.sheetOf = MainWindow::instance();
  return spec;
}

bool replaceConfirmed(const FileRef& file) {
  platform::MessageDialogSpec question;
  question.icon = 1;
  question.message = QStringLiteral("\u201C%1\u201D already exists.").arg(file.name());
  question.explanation = QStringLiteral("Do you want to replace it?");
  question.actionButton = QStringLiteral("Replace");
  question.cancelButton = QStringLiteral("Cancel");
  question.sheetOf = MainWindow::instance();
  return platform::Dialogs::current().messageDialog(question) == platform::DialogButton::Action;
}

void failToSave() {
  platform::Dialogs::current().messageBox(kSaveFailure);
}

}  // namespace

namespace Presets {

double ReadNumber(const QString& field) {
  const QByteArray text = field.toUtf8();
  const qsizetype size = text.size();
  qsizetype i = 0;
  if (i < size && (text[i] == '+' || text[i] == '-')) ++i;
  qsizetype digits = 0;
  while (i < size && isDigit(text[i])) ++i, ++digits;
  if (i < size && text[i] == '.') {
    ++i;
    while (i < size && isDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return 0.0;
  qsizetype end = i;
  if (i < size && (text[i] == 'e' || text[i] == 'E')) {
    qsizetype j = i + 1;
    if (j < size && (text[j] == '+' || text[j] == '-')) ++j;
    const qsizetype exponentStart = j;
    while (j < size && isDigit(text[j])) ++j;
    if (j > exponentStart) end = j;
  }
  // The prefix is plain ASCII decimal text; it is read in the "C" locale,
  // whatever the operator's locale says about decimal points.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  const QByteArray prefix = text.left(end);
  return strtod_l(prefix.constData(), nullptr, cLocale);
}

QString FormatDuration(double seconds) {
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, seconds);
  if (error != std::errc()) return QString::number(seconds, 'g', 17);
  QString result = QString::fromLatin1(text, end - text);
  bool whole = true;
  for (const QChar c : std::as_const(result))
    if (!c.isDigit() && c != QLatin1Char('-')) whole = false;
  if (whole) result += QStringLiteral(".0");
  return result;
}

void ReportOpenFailure() {
  platform::Dialogs::current().messageBox(kOpenFailure);
}

QString WithPresetExtension(const QString& path) {
  const QString extension = QStringLiteral(".pnv");
  return path.endsWith(extension, Qt::CaseInsensitive) ? path : path + extension;
}

}  // namespace Presets

namespace Module1 {

void SavePreset(const platform::FileRef& file) {
  if (file.isNone()) return failToSave();
  // A video dropped or named by a preset a moment ago is kept, though its
  // poster may still be being made.
  kxMonitorSelector::FinishPendingChoices();

  QString text = QString::number(VideoMode) + QLatin1Char('\t') +
                 boolean(MainWindow::instance()->OffsetCheckbox()->isChecked()) +
                 QLatin1Char('\t') + QString::number(OffsetTop) + QLatin1Char('\t') +
                 QString::number(OffsetRight) + QLatin1Char('\t') + QString::number(OffsetBottom) +
                 QLatin1Char('\t') + QString::number(OffsetLeft) + QLatin1Char('\t') + kFalse +
                 QLatin1Char('\t') + Presets::FormatDuration(CustomDuration) + QLatin1Char('\n');
  for (qint32 i = 0; i <= InitialScreenCount - 1; ++i) {
    const kxMonitorSelector* t = TheDisplayArray.value(i);
    QString path = kNil;
    bool audio = true;
    if (t) {
      if (!t->SelectedMovie.isNone()) path = t->SelectedMovie.absolutePath();
      audio = t->Audio;
    }
    // A line break inside a path would end its line early and shift every
    // later line of the file: such a preset cannot be written. (A tab stays:
    // the reader cuts the path there.)
    if (path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r'))) return failToSave();
    text += path + QLatin1Char('\t') + boolean(audio) + QLatin1Char('\n');
    platform::yieldPoint();
  }

  // The new file is written beside the old one and takes its place only when
  // complete, so a failed save leaves the former preset as it was.
  QSaveFile out(file.absolutePath());
  const QByteArray bytes = text.toUtf8();
  // Unbuffered, so that a short write (a full disk) shows in write()'s
  // count: a buffered one is lost in the flush and the commit succeeds with a
  // cut file.
  if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return failToSave();
  if (out.write(bytes) != bytes.size()) {
    out.cancelWriting();
    out.commit();
    return failToSave();
  }
  if (!out.commit()) return failToSave();
}

void LoadPreset(const platform::FileRef& file) {
  if (file.isNone() || !file.exists()) return;
  // A folder, a device or a pipe is no preset; a pipe would also block the
  // program on opening.
  const QString path = file.absolutePath();
  if (!QFileInfo(path).isFile()) return Presets::ReportOpenFailure();
  QFile in(path);
  if (!in.open(QIODevice::ReadOnly)) return Presets::ReportOpenFailure();
  LineReader reader(in);

  QByteArray line;
  if (reader.next(line) != LineReader::Result::Line) return Presets::ReportOpenFailure();
  const QStringList header = QString::fromUtf8(line).split(QLatin1Char('\t'));

  const QString mode = field(header, 1);
  if (mode != QLatin1String("0") && mode != QLatin1String("1") && mode != QLatin1String("2"))
    return Presets::ReportOpenFailure();
  VideoMode = mode.toInt();
  modeButton(VideoMode)->setChecked(true);

  const QString offsetsEnabled = field(header, 2);
  if (!isBoolean(offsetsEnabled)) return Presets::ReportOpenFailure();
  MainWindow::instance()->OffsetCheckbox()->setChecked(offsetsEnabled == kTrue);

  qint32* const offsets[] = {&OffsetTop, &OffsetRight, &OffsetBottom, &OffsetLeft};
  for (int k = 0; k < 4; ++k) {
    if (!toOffset(Presets::ReadNumber(field(header, 3 + k)), *offsets[k]))
      return Presets::ReportOpenFailure();
  }

  // Field 7 is not looked at.
  const double duration = Presets::ReadNumber(field(header, 8));
  if (!(duration >= 1.0) || !std::isfinite(duration)) return Presets::ReportOpenFailure();
  CustomDuration = duration;

  qint64 i = 0;
  do {
    const LineReader::Result read = reader.next(line);
    if (read == LineReader::Result::Failed) return Presets::ReportOpenFailure();
    if (i < InitialScreenCount) {
      if (read == LineReader::Result::TooLong) return Presets::ReportOpenFailure();
      const QStringList fields = QString::fromUtf8(line).split(QLatin1Char('\t'));
      kxMonitorSelector* t = TheDisplayArray.value(i);
      const QString movie = field(fields, 1);
      if (t && movie != kNil) {
        const FileRef found = FileRef::fromAbsolutePath(movie);
        if (!found.isNone() && found.exists()) t->OpenPresetMovie(found);
      }
      const QString audio = field(fields, 2);
      if (!isBoolean(audio)) return Presets::ReportOpenFailure();
      if (t) t->Audio = audio == kTrue;
    }
    ++i;
    platform::yieldPoint();
    // Lines after the last display change nothing, so the rest of the file
    // is not read: a huge file given as a preset does not keep the program
    // busy.
    if (i >= InitialScreenCount) break;
  } while (!reader.atEnd());
}

void ShowSavePresetDialog() {
  platform::FileDialogSpec spec =
      presetDialog(QStringLiteral("Save Preset"), QStringLiteral("Select location to save..."));
  spec.suggestedName = QStringLiteral("My Preset.pnv");
  // The dialog itself adds the type to a name without any dot, and asks
  // before it replaces a file of that name; other names get it below.
  spec.defaultSuffix = QStringLiteral("pnv");
  const FileRef chosen = platform::Dialogs::current().saveFile(spec);
  if (chosen.isNone()) return;
  const FileRef preset =
      FileRef::fromAbsolutePath(Presets::WithPresetExtension(chosen.absolutePath()));
  // The dialog asked before replacing the file of the name it was given, not
  // of this one.
  if (!(preset == chosen) && preset.exists() && !replaceConfirmed(preset)) return;
  SavePreset(preset);
}

void ShowOpenPresetDialog() {
  const FileRef chosen = platform::Dialogs::current().openFile(presetDialog(
      QStringLiteral("Open Preset"), QStringLiteral("Select a preset file to load...")));
  if (!chosen.isNone()) LoadPreset(chosen);
}

}  // namespace Module1
