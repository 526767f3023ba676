// The keyboard's state by Mac virtual key code, as a window's key handler
// sees it while its own key event is delivered.
#include <QAction>
#include <QWidget>
#include <QtTest>

#include "platform/Keys.h"

using platform::Keys;

namespace {
// Records what a key handler would ask during each key press.
class KeyWindow : public QWidget {
 public:
  // Gets one entry for each non-Control key press delivered to the window, in order.
  QList<bool> commandAndQ;  // Command down and Q (code 12) down
  QList<bool> commandAndR;  // Command down and R (code 15) down
 protected:
  // Control presses are skipped because QTest's helpers send one before each key carrying
  // ControlModifier; without this the expected lists would get extra entries.
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Control) return;
    // Reads the key state during delivery, so the test shows a key is already counted as down
    // inside its own handler.
    commandAndQ << (Keys::commandKeyDown() && Keys::keyDown(12));
    commandAndR << (Keys::commandKeyDown() && Keys::keyDown(15));
    QWidget::keyPressEvent(event);
  }
};
}  // namespace

class KeysTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    Keys::install();
    // Calling install a second time must not install a second filter.
    Keys::install();  // a second call adds no second filter
  }
  // Clears the remembered key state, so a key left down by one test cannot leak into the next.
  void init() { Keys::resetForTesting(); }

  void macCodes_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("code");
    // Maps Qt keys to the expected codes; -1 means the key has none. Key_Plus and Key_Exclam share
    // codes with Key_Equal and Key_1.
    const QList<QPair<int, int>> table = {
        {Qt::Key_A, 0},       {Qt::Key_S, 1},          {Qt::Key_D, 2},
        {Qt::Key_F, 3},       {Qt::Key_H, 4},          {Qt::Key_G, 5},
        {Qt::Key_Z, 6},       {Qt::Key_X, 7},          {Qt::Key_C, 8},
        {Qt::Key_V, 9},       {Qt::Key_B, 11},         {Qt::Key_Q, 12},
        {Qt::Key_W, 13},      {Qt::Key_E, 14},         {Qt::Key_R, 15},
        {Qt::Key_Y, 16},      {Qt::Key_T, 17},         {Qt::Key_1, 18},
        {Qt::Key_2, 19},      {Qt::Key_3, 20},         {Qt::Key_4, 21},
        {Qt::Key_6, 22},      {Qt::Key_5, 23},         {Qt::Key_Equal, 24},
        {Qt::Key_9, 25},      {Qt::Key_7, 26},         {Qt::Key_Minus, 27},
        {Qt::Key_8, 28},      {Qt::Key_0, 29},         {Qt::Key_BracketRight, 30},
        {Qt::Key_O, 31},      {Qt::Key_U, 32},         {Qt::Key_BracketLeft, 33},
        {Qt::Key_I, 34},      {Qt::Key_P, 35},         {Qt::Key_Return, 36},
        {Qt::Key_L, 37},      {Qt::Key_J, 38},         {Qt::Key_Apostrophe, 39},
        {Qt::Key_K, 40},      {Qt::Key_Semicolon, 41}, {Qt::Key_Backslash, 42},
        {Qt::Key_Comma, 43},  {Qt::Key_Slash, 44},     {Qt::Key_N, 45},
        {Qt::Key_M, 46},      {Qt::Key_Period, 47},    {Qt::Key_Tab, 48},
        {Qt::Key_Space, 49},  {Qt::Key_QuoteLeft, 50}, {Qt::Key_Backspace, 51},
        {Qt::Key_Escape, 53}, {Qt::Key_Plus, 24},      {Qt::Key_Exclam, 18},
        {Qt::Key_F1, -1},     {Qt::Key_Control, -1},
    };
    for (const auto& [key, code] : table)
      QTest::addRow("%s", qPrintable(QKeySequence(key).toString())) << key << code;
  }
  void macCodes() {
    QFETCH(int, key);
    QFETCH(int, code);
    // The table stores ints, so the key is cast back to Qt::Key before the lookup.
    QCOMPARE(Keys::macCodeOf(static_cast<Qt::Key>(key)), code);
  }

  void handlerSeesItsOwnKeyDown() {
    KeyWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // ControlModifier stands for Command here: after this press, commandKeyDown is true.
    QTest::keyPress(&window, Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(Keys::commandKeyDown());
    QVERIFY(Keys::keyDown(12));
    QTest::keyRelease(&window, Qt::Key_Q, Qt::ControlModifier);
    // Releasing with the modifier releases both Q and Control.
    QVERIFY(!Keys::keyDown(12));
    QVERIFY(!Keys::commandKeyDown());
    QTest::keyClick(&window, Qt::Key_Q);  // Q alone is not Command-Q
    QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_Escape);
    // Four recorded presses: Ctrl+Q, Q, Ctrl+R and Escape. Only the first has both Command and Q
    // down.
    QCOMPARE(window.commandAndQ, QList<bool>({true, false, false, false}));
    // Only the third press, Ctrl+R, has both Command and R down.
    QCOMPARE(window.commandAndR, QList<bool>({false, false, true, false}));
  }

  void heldKeysStayDownUntilReleased() {
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Single events, as the keyboard sends them (QTest's helpers would
    // press and release Ctrl around every key).
    const auto send = [&](bool press, int key) {
      // Sends one press or release with no automatic Control events around it; the false marks it
      // as not an auto-repeat.
      QTest::simulateEvent(&window, press, key, Qt::ControlModifier, QString(), false);
    };
    send(true, Qt::Key_Control);
    send(true, Qt::Key_R);
    send(true, Qt::Key_Q);
    QVERIFY(Keys::keyDown(15));
    QVERIFY(Keys::keyDown(12));
    // Releasing R leaves Q held; each key is tracked on its own.
    send(false, Qt::Key_R);
    QVERIFY(!Keys::keyDown(15));
    QVERIFY(Keys::keyDown(12));
    QVERIFY(Keys::commandKeyDown());
    send(false, Qt::Key_Control);
    QVERIFY(!Keys::commandKeyDown());
    // Command is released while Q stays down.
    QVERIFY(Keys::keyDown(12));
    send(false, Qt::Key_Q);
    QVERIFY(!Keys::keyDown(12));
  }

  void applicationLosingActivationForgetsKeys() {
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::keyPress(&window, Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(Keys::keyDown(12));
    QEvent deactivate(QEvent::ApplicationDeactivate);
    // The deactivation event is sent to the application object, where the installed filter can see
    // it.
    QCoreApplication::sendEvent(qApp, &deactivate);
    QVERIFY(!Keys::keyDown(12));
    QVERIFY(!Keys::commandKeyDown());
  }

  void aShortcutThatEatsTheKeyStillSeesIt() {
    // A menu command's shortcut takes the key press before any window does.
    QWidget window;
    QAction quit(&window);
    quit.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    window.addAction(&quit);
    bool seen = false;
    // The state is captured inside the shortcut handler, while the key press is still being
    // handled.
    connect(&quit, &QAction::triggered,
            [&] { seen = Keys::commandKeyDown() && Keys::keyDown(12); });
    window.show();
    // Waits for the window to be active rather than just exposed, because an action's shortcut
    // fires only in the active window by default.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyPress(&window, Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(seen);
    QTest::keyRelease(&window, Qt::Key_Q, Qt::ControlModifier);
    // The release is still seen even though the shortcut consumed the press.
    QVERIFY(!Keys::keyDown(12));
  }
};

QTEST_MAIN(KeysTest)
#include "KeysTest.moc"
