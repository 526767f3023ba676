#include "presentation/winBackground.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPalette>
#include <QPointer>
#include <memory>

#include "core/Module1.h"
#include "link/winWaiting.h"
#include "platform/Cursor.h"
#include "platform/Keys.h"
#include "platform/Screens.h"
#include "platform/media/MoviePlayer.h"
#include "presentation/kxQTMovieContainer.h"
#include "ui/MainWindow.h"

namespace {
constexpr int kMacKeyQ = 12;
constexpr int kMacKeyR = 15;
constexpr char16_t kEscapeCharacter = 27;
}  // namespace

winBackground::winBackground(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("winBackground"));
  setWindowTitle(QStringLiteral("Plenova Presentation"));
  setAttribute(Qt::WA_DeleteOnClose);
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);
  setAutoFillBackground(true);
  setMinimumSize(64, 64);
  setMaximumSize(32000, 32000);
  resize(640, 360);

  syncLocalVids_.setObjectName(QStringLiteral("SyncLocalVids"));
  syncLocalVids_.setInterval(kSyncPeriodMs);
  syncLocalVids_.setSingleShot(false);
  connect(&syncLocalVids_, &QTimer::timeout, this, &winBackground::SyncLocalVids_Action);

  syncThread_.setObjectName(QStringLiteral("SyncThread"));
  syncThread_.setBody([this] { return SyncThread_Run(); });

  startPlayers_.setObjectName(QStringLiteral("StartPlayers"));
  startPlayers_.setInterval(kStartDelayMs);
  connect(&startPlayers_, &QTimer::timeout, this, &winBackground::StartPlayers_Action);

  syncLocalVids_.start();
  Event_Open();
}

winBackground::~winBackground() {
  syncThread_.kill();
  syncLocalVids_.stop();
  startPlayers_.stop();
}

void winBackground::Event_Open() {
  // The mode and the check box are read once, here; this is the only place
  // where the offsets take effect.
  if (Module1::VideoMode == 2 && MainWindow::instance()->OffsetCheckbox()->isChecked()) {
    setGeometry(platform::Screens::toWindowSystem(QRect(
        Module1::BackgroundLeft - Module1::OffsetLeft, Module1::BackgroundTop - Module1::OffsetTop,
        Module1::BackgroundWidth + Module1::OffsetLeft + Module1::OffsetRight,
        Module1::BackgroundHeight + Module1::OffsetTop + Module1::OffsetBottom)));
  } else {
    setGeometry(platform::Screens::toWindowSystem(
        QRect(Module1::BackgroundLeft, Module1::BackgroundTop, Module1::BackgroundWidth,
              Module1::BackgroundHeight)));
  }
}

void winBackground::SyncLocalVids_Action() {
  // A pass that has not finished by now is abandoned; the new one starts
  // again at container 0.
  syncThread_.kill();
  syncThread_.run();
}

platform::CooperativeThread::Step winBackground::SyncThread_Run() {
  struct Pass {
    qint32 index = 0;
    bool corrected = false;
  };
  auto pass = std::make_shared<Pass>();
  return [this, pass]() -> bool {
    // The bound is read again before every index: containers may be added
    // while the builder is at a yield point.
    if (pass->index >= QuickTimeVideos) {
      return false;
    }
    if (!pass->corrected) {
      media::MoviePlayer* player = QuickTimeVideoArray[pass->index]->kxMoviePlayer();
      media::MoviePlayer* reference = QuickTimeVideoArray[0]->kxMoviePlayer();
      // Positions are read live at each test, never cached.
      const double p = player->position();
      const double r = reference->position();
      bool outOfStep = p < r - kSyncToleranceSeconds;
      if (!outOfStep) {
        const double rAgain = reference->position();
        const double pAgain = player->position();
        outOfStep = pAgain > rAgain + kSyncToleranceSeconds;
      }
      if (outOfStep) {
        player->setPosition(reference->position());
        pass->corrected = true;
      }
    }
    ++pass->index;
    return true;  // give way after every container
  };
}

void winBackground::StartPlayers_Action() {
  QPointer<winBackground> self(this);
  for (qint32 i = 0; self && i < QuickTimeVideos; ++i) {
    QuickTimeVideoArray[i]->kxMoviePlayer()->play();
    platform::yieldPoint();
  }
}

bool winBackground::Event_KeyDown(const QString& key) {
  // Both modifier tests read the keyboard's present state, not the key that
  // raised the event; the three tests are independent.
  if (platform::Keys::commandKeyDown() && platform::Keys::keyDown(kMacKeyQ)) {
    Module1::QuitApplication();
  }
  if (platform::Keys::commandKeyDown() && platform::Keys::keyDown(kMacKeyR)) {
    Module1::DeSynced = 10;
    Module1::ResyncCount = 0;
  }
  if (!key.isEmpty() && key.at(0).unicode() == kEscapeCharacter) {
    Module1::ClosePresentation();
  }
  return false;
}

void winBackground::keyPressEvent(QKeyEvent* event) {
  QString key = event->text();
  if (key.isEmpty() && event->key() == Qt::Key_Escape) {
    key = QString(QChar(kEscapeCharacter));
  }
  // Event_KeyDown may close this window; WA_DeleteOnClose defers the
  // deletion, so the event is still ours to finish.
  if (!Event_KeyDown(key)) {
    event->ignore();
  }
}

void winBackground::closeEvent(QCloseEvent* event) {
  Event_Close();
  QWidget::closeEvent(event);
}

void winBackground::Event_Close() {
  syncThread_.kill();
  // The timers end with the window; the deletion comes a turn later.
  syncLocalVids_.stop();
  startPlayers_.stop();
}

namespace Module1 {

void ClosePresentation() {
  if (ThePresentation) {
    ThePresentation->close();
    ThePresentation.clear();
  }
  if (TheWaitingWindow) {
    TheWaitingWindow->close();
    TheWaitingWindow.clear();
  }
  if (!CursorVisible) {
    platform::Cursor::show();
    CursorVisible = true;
  }
  MainWindow::instance()->show();
}

}  // namespace Module1
