// Counts the paint events a widget receives while the counter watches it.
#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>

namespace testenv {

class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* watched) : watched_(watched) {
    watched_->installEventFilter(this);
  }
  ~PaintCounter() override {
    if (watched_) watched_->removeEventFilter(this);
  }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }

 private:
  QWidget* watched_;
};

}  // namespace testenv
