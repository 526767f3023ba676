/*
 * Shows a black borderless window over the background rectangle and, on a one-second timer, keeps
 * asking the connected server for its time. A request goes out when the previous one has been
 * answered, or when it has waited longer than the unanswered-request age. Escape or a click closes
 * the presentation, Command-Q quits, and closing the window stops the timer so that no request
 * follows.
 */
#include "link/winWaiting.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include "core/Module1.h"
#include "platform/Clock.h"
#include "platform/Keys.h"
#include "platform/Screens.h"

namespace {
constexpr int kMacKeyQ = 12;
constexpr char16_t kEscapeCharacter = 27;
}  // namespace

winWaiting::winWaiting(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Plenova Presentation"));
  setAutoFillBackground(true);
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);
  resize(640, 360);
  setMinimumSize(64, 64);
  setMaximumSize(32000, 32000);

  networkUpdateTimer_.setObjectName(QStringLiteral("NetworkUpdateTimer"));
  networkUpdateTimer_.setInterval(kRequestPeriodMs);
  connect(&networkUpdateTimer_, &QTimer::timeout, this, &winWaiting::NetworkUpdateTimer_Action);
  networkUpdateTimer_.start();

  Event_Open();
}

winWaiting::~winWaiting() = default;

void winWaiting::Event_Open() {
  // The rectangle is converted to window-system coordinates before it is applied.
  setGeometry(platform::Screens::toWindowSystem(
      QRect(Module1::BackgroundLeft, Module1::BackgroundTop, Module1::BackgroundWidth,
            Module1::BackgroundHeight)));
}

void winWaiting::NetworkUpdateTimer_Action() {
  // With continuous sync, each tick clears ResyncCount, so the drift correction gets fresh tries
  // every second.
  if (Module1::SyncContinuously) Module1::ResyncCount = 0;
  // LastResponse at or after LastRequest means the previous request was answered.
  if (Module1::LastResponse >= Module1::LastRequest) {
    Module1::RequestTimeFromServer();
  } else if (platform::microseconds() - Module1::LastRequest > kUnansweredRequestAgeUs) {
    Module1::RequestTimeFromServer();
  }
}

bool winWaiting::Event_KeyDown(const QString& key) {
  if (platform::Keys::commandKeyDown() && platform::Keys::keyDown(kMacKeyQ)) {
    Module1::QuitApplication();
  }
  if (key.size() == 1 && key.front().unicode() == kEscapeCharacter) {
    Module1::ClosePresentation();
  }
  return false;
}

bool winWaiting::Event_MouseDown(int x, int y) {
  Q_UNUSED(x);
  Q_UNUSED(y);
  Module1::ClosePresentation();
  return false;
}

void winWaiting::keyPressEvent(QKeyEvent* event) {
  QString key = event->text();
  // Escape may arrive with no text, so its key code is turned into the escape character that
  // Event_KeyDown tests for.
  if (key.isEmpty() && event->key() == Qt::Key_Escape) key = QString(QChar(kEscapeCharacter));
  // The window may close here; WA_DeleteOnClose defers its deletion.
  Event_KeyDown(key);
  event->ignore();
}

void winWaiting::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  Event_MouseDown(at.x(), at.y());
  event->accept();
}

void winWaiting::closeEvent(QCloseEvent* event) {
  // No request may go out once the window is gone.
  networkUpdateTimer_.stop();
  QWidget::closeEvent(event);
}

#include "moc_winWaiting.cpp"
