#include "core/VersionCheckModule.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <cmath>

#include "core/Module1.h"
#include "core/Presets.h"
#include "core/WebAddresses.h"
#include "core/WebPages.h"
#include "platform/Dialogs.h"
#include "platform/HttpPost.h"

namespace VersionCheckModule {

namespace {

std::chrono::milliseconds standstillForTests{0};

// The first line of a text, without its line ending, at most kMaxAnswerBytes
// long: only that line is ever remembered or compared.
QByteArray firstLine(const QByteArray& text) {
  QByteArray line = text.left(kMaxAnswerBytes);
  const qsizetype end = line.indexOf('\n');
  if (end >= 0) line.truncate(end);
  if (line.endsWith('\r')) line.chop(1);
  return line;
}

platform::FileRef lastVersionCheckFile() {
  if (Module1::SupportFiles.isNone()) return {};
  return Module1::SupportFiles.child(QString::fromLatin1(kLastVersionCheckName));
}

// "100" unless "LastVersionCheck" holds a line; a file that cannot be read
// counts as missing.
QString skippedVersion() {
  const platform::FileRef file = lastVersionCheckFile();
  if (file.isNone() || !file.exists()) return QStringLiteral("100");
  QFile in(file.absolutePath());
  if (!in.open(QIODevice::ReadOnly)) return QStringLiteral("100");
  return QString::fromUtf8(firstLine(in.read(kMaxAnswerBytes)));
}

// A file that cannot be written is dropped without a word: the offer simply
// comes again at the next start.
void rememberSkipped(const QByteArray& answer) {
  const platform::FileRef file = lastVersionCheckFile();
  if (file.isNone()) return;
  QSaveFile out(file.absolutePath());
  if (!out.open(QIODevice::WriteOnly)) return;
  out.write(firstLine(answer) + '\n');
  out.commit();
}

}  // namespace

double ReadNumber(const QString& text) {
  // The same reading as a preset's numbers; an exponent too large gives
  // infinity there, which here would beat every version.
  const double value = Presets::ReadNumber(text);
  return std::isfinite(value) ? value : 0.0;
}

void SetStandstillTimeoutForTests(std::chrono::milliseconds timeout) {
  standstillForTests = timeout;
}

CheckOutcome CheckForUpdate() {
  // 1.
  const QString skipped = skippedVersion();

  // 2.
  platform::HttpPost::Limits limits;
  limits.standstill = standstillForTests.count() > 0
                          ? standstillForTests
                          : std::chrono::milliseconds(kStandstillTimeout);
  limits.maxResponseBytes = kMaxAnswerBytes;
  const QByteArray body =
      platform::HttpPost::formEncode({{QStringLiteral("id"), Module1::Product_ID}});
  const platform::HttpPost::Result result = platform::HttpPost::post(
      WebAddresses::UpdateServer(), QByteArray(kVersionPath), body, limits);
  // The operator quit while we waited: there is nobody left to ask.
  if (result.ending == platform::HttpPost::Ending::Abandoned) return CheckOutcome::Running;
  const QByteArray answer = result.body;

  // 3.
  const QString running = QCoreApplication::applicationVersion().remove(QLatin1Char('.'));
  const double offered = ReadNumber(QString::fromUtf8(firstLine(answer)));
  if (!(ReadNumber(skipped) < offered && ReadNumber(running) < offered))
    return CheckOutcome::Running;

  // 4.
  platform::MessageDialogSpec offer;
  offer.icon = 1;
  offer.message = QStringLiteral("A newer version of Plenova is available.");
  offer.explanation = QStringLiteral(
      "Click Download to close the program and launch the Plenova website to download the "
      "updates.");
  offer.actionButton = QStringLiteral("Download...");
  offer.cancelButton = QStringLiteral("Remind Me Later");
  offer.alternateButton = QStringLiteral("Skip This Version");
  offer.sheetOf = nullptr;  // shown on its own

  // 5.
  switch (platform::Dialogs::current().messageDialog(offer)) {
    case platform::DialogButton::Action:
      // Quitting is for the download in the browser: when the page did not
      // open, the operator has been shown its address and the program stays.
      if (!WebPages::OpenAndWait(WebPage::Homepage)) return CheckOutcome::Running;
      return CheckOutcome::QuitRequested;
    case platform::DialogButton::Alternate:
      rememberSkipped(answer);
      return CheckOutcome::Running;
    case platform::DialogButton::Cancel:
      return CheckOutcome::Running;
  }
  return CheckOutcome::Running;
}

}  // namespace VersionCheckModule
