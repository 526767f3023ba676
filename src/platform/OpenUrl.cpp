#include "platform/OpenUrl.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <optional>

#include "platform/Shell.h"

namespace platform {

namespace {

// The outcome reaches the caller from a fresh event, never from inside the
// process's signals: the caller may well show a modal message.
void report(const std::function<void(OpenUrlOutcome)>& done, OpenUrlOutcome outcome) {
  if (done) QTimer::singleShot(0, qApp, [done, outcome] { done(outcome); });
}

}  // namespace

void openUrl(const QString& url, std::function<void(OpenUrlOutcome)> done) {
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (opener.isEmpty()) {
    // The toolkit's own way tells only whether it could start something.
    const bool started = QDesktopServices::openUrl(QUrl(url));
    report(done, started ? OpenUrlOutcome::Opened : OpenUrlOutcome::Failed);
    return;
  }
  // Not parented and not deleted while it runs: deleting a QProcess kills
  // its program, and an opener that hosts the browser must outlive us.
  // Forwarded channels leave no pipe behind that could break when we end.
  auto* process = new QProcess;
  process->setProgram(opener);
  process->setArguments({url});
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  process->setStandardInputFile(QProcess::nullDevice());
  // The browser it starts outlives us; it must not keep what we set for
  // ourselves.
  Shell::startClean(*process);
  auto settled = std::make_shared<bool>(false);
  auto settle = [done, settled](OpenUrlOutcome outcome) {
    if (*settled) return;
    *settled = true;
    report(done, outcome);
  };
  auto* watch = new QTimer(process);
  watch->setSingleShot(true);
  QObject::connect(watch, &QTimer::timeout, process, [settle] { settle(OpenUrlOutcome::Opened); });
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [process, settle](QProcess::ProcessError error) {
                     if (error != QProcess::FailedToStart) return;
                     settle(OpenUrlOutcome::Failed);
                     process->deleteLater();
                   });
  QObject::connect(process, &QProcess::finished, process,
                   [process, settle](int exitCode, QProcess::ExitStatus status) {
                     const bool opened = status == QProcess::NormalExit && exitCode == 0;
                     settle(opened ? OpenUrlOutcome::Opened : OpenUrlOutcome::Failed);
                     process->deleteLater();
                   });
  watch->start(kOpenerWatchMs);
  process->start();
}

OpenUrlOutcome openUrlAndWait(const QString& url) {
  auto outcome = std::make_shared<std::optional<OpenUrlOutcome>>();
  QEventLoop loop;
  QPointer<QEventLoop> waiting(&loop);
  openUrl(url, [outcome, waiting](OpenUrlOutcome result) {
    *outcome = result;
    if (waiting) waiting->quit();
  });
  // A program told to end while we wait leaves the loop early: nothing was
  // seen to open.
  if (!*outcome) loop.exec();
  return outcome->value_or(OpenUrlOutcome::Failed);
}

}  // namespace platform
