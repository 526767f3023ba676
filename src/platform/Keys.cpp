#include "platform/Keys.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>
#include <QObject>

namespace platform {

namespace {

// Mac virtual key codes of the ANSI US layout. A code names a physical key,
// so the shifted character of a key maps to the same code as the key.
const QHash<int, int>& macCodes() {
  static const QHash<int, int> table = {
      {Qt::Key_A, 0},
      {Qt::Key_S, 1},
      {Qt::Key_D, 2},
      {Qt::Key_F, 3},
      {Qt::Key_H, 4},
      {Qt::Key_G, 5},
      {Qt::Key_Z, 6},
      {Qt::Key_X, 7},
      {Qt::Key_C, 8},
      {Qt::Key_V, 9},
      {Qt::Key_B, 11},
      {Qt::Key_Q, 12},
      {Qt::Key_W, 13},
      {Qt::Key_E, 14},
      {Qt::Key_R, 15},
      {Qt::Key_Y, 16},
      {Qt::Key_T, 17},
      {Qt::Key_1, 18},
      {Qt::Key_Exclam, 18},
      {Qt::Key_2, 19},
      {Qt::Key_At, 19},
      {Qt::Key_3, 20},
      {Qt::Key_NumberSign, 20},
      {Qt::Key_4, 21},
      {Qt::Key_Dollar, 21},
      {Qt::Key_6, 22},
      {Qt::Key_AsciiCircum, 22},
      {Qt::Key_5, 23},
      {Qt::Key_Percent, 23},
      {Qt::Key_Equal, 24},
      {Qt::Key_Plus, 24},
      {Qt::Key_9, 25},
      {Qt::Key_ParenLeft, 25},
      {Qt::Key_7, 26},
      {Qt::Key_Ampersand, 26},
      {Qt::Key_Minus, 27},
      {Qt::Key_Underscore, 27},
      {Qt::Key_8, 28},
      {Qt::Key_Asterisk, 28},
      {Qt::Key_0, 29},
      {Qt::Key_ParenRight, 29},
      {Qt::Key_BracketRight, 30},
      {Qt::Key_BraceRight, 30},
      {Qt::Key_O, 31},
      {Qt::Key_U, 32},
      {Qt::Key_BracketLeft, 33},
      {Qt::Key_BraceLeft, 33},
      {Qt::Key_I, 34},
      {Qt::Key_P, 35},
      {Qt::Key_Return, 36},
      {Qt::Key_L, 37},
      {Qt::Key_J, 38},
      {Qt::Key_Apostrophe, 39},
      {Qt::Key_QuoteDbl, 39},
      {Qt::Key_K, 40},
      {Qt::Key_Semicolon, 41},
      {Qt::Key_Colon, 41},
      {Qt::Key_Backslash, 42},
      {Qt::Key_Bar, 42},
      {Qt::Key_Comma, 43},
      {Qt::Key_Less, 43},
      {Qt::Key_Slash, 44},
      {Qt::Key_Question, 44},
      {Qt::Key_N, 45},
      {Qt::Key_M, 46},
      {Qt::Key_Period, 47},
      {Qt::Key_Greater, 47},
      {Qt::Key_Tab, 48},
      {Qt::Key_Backtab, 48},
      {Qt::Key_Space, 49},
      {Qt::Key_QuoteLeft, 50},
      {Qt::Key_AsciiTilde, 50},
      {Qt::Key_Backspace, 51},
      {Qt::Key_Escape, 53},
  };
  return table;
}

// Watches every key event before its receiver gets it, so a key handler
// asking for the keyboard's state already sees the key of its own event.
class KeyTracker final : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::ShortcutOverride:  // comes first; a shortcut may eat the press
      case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        pressed.insert(idOf(key), key->key());
        lastModifiers = key->modifiers();
        break;
      }
      case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        // An auto-repeat release is followed at once by a press: the key
        // stays down.
        if (!key->isAutoRepeat()) pressed.remove(idOf(key));
        lastModifiers = key->modifiers();
        // The release of a modifier key still carries that modifier.
        if (key->key() == Qt::Key_Control) lastModifiers &= ~Qt::ControlModifier;
        break;
      }
      case QEvent::ApplicationDeactivate:
        clear();  // keys released elsewhere never reach us
        break;
      case QEvent::ApplicationStateChange:
        if (QGuiApplication::applicationState() != Qt::ApplicationActive) clear();
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

  void clear() {
    pressed.clear();
    lastModifiers = Qt::NoModifier;
  }

  // Press and release of one physical key carry the same scan code even when
  // a modifier changed the key between them; events without one (synthetic
  // ones) fall back to the key.
  static quint64 idOf(const QKeyEvent* key) {
    if (key->nativeScanCode() != 0) return (quint64{1} << 32) | key->nativeScanCode();
    return static_cast<quint32>(key->key());
  }

  QHash<quint64, int> pressed;  // id -> Qt key
  Qt::KeyboardModifiers lastModifiers = Qt::NoModifier;
};

KeyTracker*& tracker() {
  static KeyTracker* instance = nullptr;
  return instance;
}

}  // namespace

void Keys::install() {
  if (tracker() || !QCoreApplication::instance()) return;
  tracker() = new KeyTracker(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(tracker());
  QObject::connect(tracker(), &QObject::destroyed, [] { tracker() = nullptr; });
}

// A Ctrl key pressed while another application was active never reaches us
// as a press; the modifiers of the latest key event still show it.
bool Keys::commandKeyDown() {
  if (!tracker()) return false;
  for (int key : std::as_const(tracker()->pressed))
    if (key == Qt::Key_Control) return true;
  return tracker()->lastModifiers.testFlag(Qt::ControlModifier);
}

bool Keys::keyDown(int macVirtualKeyCode) {
  if (!tracker() || macVirtualKeyCode < 0) return false;
  for (int key : std::as_const(tracker()->pressed))
    if (macCodeOf(static_cast<Qt::Key>(key)) == macVirtualKeyCode) return true;
  return false;
}

int Keys::macCodeOf(Qt::Key key) {
  return macCodes().value(key, -1);
}

void Keys::resetForTesting() {
  if (tracker()) tracker()->clear();
}

}  // namespace platform
