// Shared set-up of the presentation tests: a scratch folder with generated
// frame-numbered movies, and the shared state of a program that has started
// on the test's screens (display records, bounding box, temporary folder,
// filler movie). GUI thread only.
#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "support/TestMedia.h"

class kxMonitorSelector;
class winBackground;

namespace presentationtest {

class Fixture {
 public:
  Fixture();
  ~Fixture();

  // Generates (once) a movie in the scratch folder and gives its path.
  QString movie(const QString& name, const testmedia::Spec& spec);
  QString scratchPath(const QString& name) const;

  // Module1 as after start-up on the present screens: one record per screen,
  // the bounding box, an empty temporary folder and the filler movie; no
  // video chosen, every record's Audio on.
  void startProgram();
  // Closes whatever presentation is left, shows the cursor, hides the main
  // window and lets the deferred deletions happen.
  void tearDownPresentation();

  kxMonitorSelector* display(int i) const;
  void chooseVideo(int display, const QString& path, bool audio);
  // The names of the files in the temporary folder, sorted.
  QStringList temporaryFiles() const;

 private:
  QTemporaryDir scratch_;
  QList<kxMonitorSelector*> displays_;
};

// Lets the deferred deletions (closed windows) happen.
void processDeferredDeletes();

}  // namespace presentationtest
