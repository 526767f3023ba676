// The preset file: the operator's arrangement as a small text file, written
// by Module1::SavePreset and read by Module1::LoadPreset (declared with the
// other shared routines in Module1.h). This header holds the rules of the
// format that both sides and their callers share. Event-loop thread only.
//
// The format, as this program writes and reads it:
// - UTF-8 text; every line, the last included, ends in LF. The reader also
//   takes CR LF and a lone CR as a line end.
// - Fields are separated by one tab. "TRUE", "FALSE" and "NIL" are read in
//   capitals only, as they are written.
// - A line longer than kLineLimitBytes is not a line of a preset: the reader
//   never holds more than that of one line, whatever file it is given.
#pragma once

#include <QString>
#include <QtGlobal>

namespace Presets {

inline constexpr qint64 kLineLimitBytes = 64 * 1024;

// The number a field reads as. Leading blanks are not skipped; the longest
// prefix that reads as a decimal number ([+-] digits [. digits] [e[+-]
// digits]) counts, so "12abc" reads as 12; a field without one reads as 0.
// An exponent too large for a double gives an infinity.
double ReadNumber(const QString& field);

// Tells the operator, as the reader does, that a preset file could not be
// opened.
void ReportOpenFailure();

// The file a preset chosen in the save dialog goes to: the path with ".pnv"
// added unless its name already ends in ".pnv", in any case. The dialog adds
// it only to a name without any dot, so "Lobby v1.2" would otherwise be saved
// under a name that "Open Preset" and the file managers do not take.
QString WithPresetExtension(const QString& path);

// The custom duration as the writer puts it: the shortest decimal text that
// reads back as the same double, with ".0" added to a whole number ("60.0").
QString FormatDuration(double seconds);

}  // namespace Presets
