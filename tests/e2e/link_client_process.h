// What the client's own process is made of before its start-up runs, for the
// in-process runs of the server road (the end-to-end test and the sync
// benchmark): its folders in a scratch folder, then the application object
// with the client's name and version and the key tracking. Main thread only.
#pragma once

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "core/Module1.h"
#include "platform/Keys.h"

namespace linktest {

struct ClientProcess {
  ClientProcess(int& argc, char** argv) : home(makeHome()), app(argc, argv) {
    app.setApplicationName(QStringLiteral("Plenova Client"));
    app.setApplicationVersion(QStringLiteral(PLENOVA_SHORT_VERSION));
    platform::Keys::install();
  }

  std::unique_ptr<QTemporaryDir> home;
  QApplication app;

 private:
  // The environment must be in place before the application object reads it.
  static std::unique_ptr<QTemporaryDir> makeHome() {
    auto home = std::make_unique<QTemporaryDir>();
    for (const char* sub : {"data", "config", "runtime", "tmp"}) QDir(home->path()).mkpath(sub);
    qputenv("XDG_DATA_HOME", home->filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", home->filePath("config").toUtf8());
    qputenv("XDG_RUNTIME_DIR", home->filePath("runtime").toUtf8());
    qputenv("TMPDIR", home->filePath("tmp").toUtf8());
    QFile::setPermissions(home->filePath("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    Module1::ResetToStartValues();
    return home;
  }
};

}  // namespace linktest
