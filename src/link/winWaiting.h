// The waiting window: black and frameless over the whole desktop while the
// client waits for its server's start, asking the server for its time once a
// second (also, hidden, while the presentation runs: every time reply drives
// the drift correction). Escape or a click returns to the main window;
// Command-Q quits. At most one exists (Module1::TheWaitingWindow).
// GUI thread only.
#pragma once

#include <QTimer>
#include <QWidget>

class winWaiting : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRequestPeriodMs = 1000;
  // An unanswered request is repeated only when it is older than this.
  static constexpr double kUnansweredRequestAgeUs = 900.0;

  explicit winWaiting(QWidget* parent = nullptr);
  ~winWaiting() override;

  QTimer* NetworkUpdateTimer() { return &networkUpdateTimer_; }
  void NetworkUpdateTimer_Action();
  // Always false: the key and the click are not reported as handled.
  bool Event_KeyDown(const QString& key);
  bool Event_MouseDown(int x, int y);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void Event_Open();

  QTimer networkUpdateTimer_;
};
