// The window of a running presentation: black, without title bar or border,
// over the desktop's bounding box (widened by the offsets in the Spanned mode
// when they are enabled). It holds the movie containers, starts their players
// together, keeps them in step with the player of container 0 and answers
// Command-Q, Command-R and Escape. At most one exists at a time
// (Module1::ThePresentation). GUI thread only.
#pragma once

#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "platform/CooperativeThread.h"

class kxQTMovieContainer;

class winBackground : public QWidget {
  Q_OBJECT
 public:
  // A player more than this far from the reference player is out of step.
  static constexpr double kSyncToleranceSeconds = 0.05;
  static constexpr int kSyncPeriodMs = 500;
  static constexpr int kStartDelayMs = 250;

  explicit winBackground(QWidget* parent = nullptr);
  ~winBackground() override;

  // The containers in creation order; element 0 holds the reference player.
  // The builder appends to both together, so they always agree.
  qint32 QuickTimeVideos = 0;
  QList<kxQTMovieContainer*> QuickTimeVideoArray;

  QTimer* SyncLocalVids() { return &syncLocalVids_; }
  platform::CooperativeThread* SyncThread() { return &syncThread_; }
  QTimer* StartPlayers() { return &startPlayers_; }

  void SyncLocalVids_Action();
  // One pass of the local synchronisation, as the steps of the cooperative
  // thread: each step looks at one container and then gives way.
  platform::CooperativeThread::Step SyncThread_Run();
  void StartPlayers_Action();

  // Always false: the key is never reported as handled.
  bool Event_KeyDown(const QString& key);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void Event_Close();
  void Event_Open();

  QTimer syncLocalVids_;
  platform::CooperativeThread syncThread_;
  QTimer startPlayers_;
};
