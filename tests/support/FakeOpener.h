// A stand-in for the desktop's opener (xdg-open), first on PATH while it
// lives: it notes every address it is given and ends with the exit code the
// test chooses (1: the address could not be opened).
#pragma once

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

class FakeOpener {
 public:
  FakeOpener() : savedPath_(qgetenv("PATH")) {
    QFile script(dir_.filePath("xdg-open"));
    script.open(QIODevice::WriteOnly);
    // The code is read before the address is noted: a test that sees the
    // address may change the code for the next run at once.
    script.write("#!/bin/sh\ncode=\"$(cat \"" + dir_.filePath("code").toUtf8() +
                 "\")\"\necho \"$1\" >>\"" + log().toUtf8() + "\"\nexit \"$code\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setExitCode(0);
    qputenv("PATH", dir_.path().toUtf8() + ':' + savedPath_);
  }
  ~FakeOpener() { qputenv("PATH", savedPath_); }
  FakeOpener(const FakeOpener&) = delete;
  FakeOpener& operator=(const FakeOpener&) = delete;

  void setExitCode(int code) {
    QFile file(dir_.filePath("code"));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QByteArray::number(code));
  }
  // The addresses given so far, in order.
  QStringList opened() const {
    QFile file(log());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  void clear() { QFile::remove(log()); }

 private:
  QString log() const { return dir_.filePath("opened"); }
  QTemporaryDir dir_;
  QByteArray savedPath_;
};
