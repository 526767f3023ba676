#include "ui/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QTimer>
#include <cmath>

#include "core/Module1.h"
#include "core/Pictures.h"
#include "core/Rounding.h"
#include "core/WebAddresses.h"
#include "core/WebPages.h"
#include "core/kxMonitorSelector.h"
#include "link/ServerConnectionWindow.h"
#include "platform/CooperativeThread.h"
#include "platform/Screens.h"
#include "ui/CustomOffsetWindow.h"
#include "ui/MenuBar1.h"
#include "ui/kxComposerToolbar.h"

namespace {

MainWindow* theMainWindow = nullptr;

constexpr int kOptionBarWidth = 702;
constexpr int kOptionBarHeight = 70;

template <typename T>
T* named(const QWidget* window, const char* name) {
  return window->findChild<T*>(QLatin1String(name));
}

}  // namespace

// The content below the menu bar and the toolbar: it paints the background
// and reports its resizes, which is what the layout of the window is about.
class MainWindowContent : public QWidget {
 public:
  explicit MainWindowContent(MainWindow* window) : QWidget(window), window_(window) {
    setObjectName(QStringLiteral("ContentArea"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter g(this);
    window_->Event_Paint(g);
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // The option bar's bottom edge is locked to the content's bottom edge.
    if (QWidget* bar = window_->OptionBarCanvas()) bar->move(bar->x(), height() - kOptionBarHeight);
    // The first resize event comes with the first showing, not from a resize:
    // the first layout is Timer1's.
    if (event->oldSize().isValid()) window_->Event_Resized();
  }

 private:
  MainWindow* window_;
};

MainWindow* MainWindow::instance() {
  if (!theMainWindow) new MainWindow();
  return theMainWindow;
}

bool MainWindow::exists() {
  return theMainWindow != nullptr;
}

MainWindow::MainWindow() : QWidget(nullptr) {
  theMainWindow = this;
  setWindowTitle(QStringLiteral("Plenova"));
  // The one menu bar of the program, built at start-up, shown in this window.
  MenuBar1* menuBar = MenuBar1::instance();
  menuBar->setParent(this);
  menuBar->show();
  auto* toolbar = new kxComposerToolbar(this);
  connect(toolbar, &QToolBar::actionTriggered, this,
          [this](QAction* item) { kxComposerToolbar1_Action(item); });
  content_ = new MainWindowContent(this);
  const int chrome = ChromeHeight();
  resize(700, 400 + chrome);
  setMinimumSize(700, 400 + chrome);
  setMaximumSize(32000, 32000 + chrome);
  LayOutChrome();
  CreateControls();
  AddMenuHandlers();
  Event_Open();
  show();
  Timer1()->start();
}

MainWindow::~MainWindow() {
  if (theMainWindow == this) theMainWindow = nullptr;
  // The menu bar outlives the window: it belongs to the program.
  if (auto* menuBar = findChild<MenuBar1*>(QString(), Qt::FindDirectChildrenOnly))
    menuBar->setParent(nullptr);
}

QWidget* MainWindow::ContentArea() const {
  return content_;
}

kxComposerToolbar* MainWindow::kxComposerToolbar1() const {
  return findChild<kxComposerToolbar*>(QStringLiteral("kxComposerToolbar1"),
                                       Qt::FindDirectChildrenOnly);
}

namespace {

// A menu bar that the system shows elsewhere takes no room in the window.
int menuBarHeight() {
  const MenuBar1* menuBar = MenuBar1::instance();
  return menuBar->isNativeMenuBar() ? 0 : menuBar->sizeHint().height();
}

}  // namespace

int MainWindow::ChromeHeight() const {
  return menuBarHeight() + kxComposerToolbar1()->sizeHint().height();
}

void MainWindow::LayOutChrome() {
  const int menuHeight = menuBarHeight();
  const int chrome = ChromeHeight();
  MenuBar1::instance()->setGeometry(0, 0, width(), menuHeight);
  kxComposerToolbar1()->setGeometry(0, menuHeight, width(), chrome - menuHeight);
  content_->setGeometry(0, chrome, width(), std::max(0, height() - chrome));
}

void MainWindow::CreateControls() {
  // Positions below are those of the designed 700 x 400 window, turned into
  // positions relative to each control's container.
  const QPoint barAt(-1, 330);
  auto* bar = new QWidget(content_);
  bar->setObjectName(QStringLiteral("OptionBarCanvas"));
  bar->setGeometry(QRect(barAt, QSize(kOptionBarWidth, kOptionBarHeight)));
  bar->setFocusPolicy(Qt::NoFocus);
  bar->setVisible(false);  // until the first layout

  QFont captionFont = QApplication::font();
  captionFont.setPointSize(10);

  const QPoint group1At(102, 336);
  auto* group1 = new QGroupBox(QStringLiteral("Mode"), bar);
  group1->setObjectName(QStringLiteral("GroupBox1"));
  group1->setGeometry(QRect(group1At - barAt, QSize(308, 54)));
  group1->setFont(captionFont);
  struct Button {
    const char* name;
    const char* caption;
    QRect rect;  // window coordinates
  };
  const Button modes[] = {{"RadioButton1", "Standard", QRect(111, 360, 100, 20)},
                          {"RadioButton2", "Mirrored", QRect(215, 360, 81, 20)},
                          {"RadioButton3", "Spanned", QRect(319, 360, 82, 20)}};
  for (const Button& b : modes) {
    auto* radio = new QRadioButton(QString::fromLatin1(b.caption), group1);
    radio->setObjectName(QLatin1String(b.name));
    radio->setFont(QApplication::font());
    radio->setGeometry(b.rect.translated(-group1At));
  }

  const QPoint group2At(422, 336);
  auto* group2 = new QGroupBox(QStringLiteral("Offset"), bar);
  group2->setObjectName(QStringLiteral("GroupBox2"));
  group2->setGeometry(QRect(group2At - barAt, QSize(176, 54)));
  group2->setFont(captionFont);
  group2->setEnabled(false);
  auto* check = new QCheckBox(QStringLiteral("Enabled"), group2);
  check->setObjectName(QStringLiteral("OffsetCheckbox"));
  check->setFont(QApplication::font());
  check->setGeometry(QRect(431, 360, 76, 20).translated(-group2At));
  auto* set = new QPushButton(QStringLiteral("Set..."), group2);
  set->setObjectName(QStringLiteral("PushButton1"));
  set->setFont(QApplication::font());
  set->setGeometry(QRect(510, 360, 80, 20).translated(-group2At));
  set->setAutoDefault(false);
  set->setDefault(false);

  // Tab order: the mode group before the Offset group, each in table order.
  setTabOrder(RadioButton1(), RadioButton2());
  setTabOrder(RadioButton2(), RadioButton3());
  setTabOrder(RadioButton3(), check);
  setTabOrder(check, set);

  auto* timer = new QTimer(this);
  timer->setObjectName(QStringLiteral("Timer1"));
  timer->setSingleShot(true);
  timer->setInterval(0);

  RadioButton1()->setChecked(true);
  connect(RadioButton1(), &QRadioButton::toggled, this, [this](bool on) {
    if (on) RadioButton1_Action();
  });
  connect(RadioButton2(), &QRadioButton::toggled, this, [this](bool on) {
    if (on) RadioButton2_Action();
  });
  connect(RadioButton3(), &QRadioButton::toggled, this, [this](bool on) {
    if (on) RadioButton3_Action();
  });
  connect(set, &QPushButton::clicked, this, [this] { PushButton1_Action(); });
  connect(timer, &QTimer::timeout, this, [this] { Timer1_Action(); });
}

QWidget* MainWindow::OptionBarCanvas() const {
  return named<QWidget>(this, "OptionBarCanvas");
}
QGroupBox* MainWindow::GroupBox1() const {
  return named<QGroupBox>(this, "GroupBox1");
}
QRadioButton* MainWindow::RadioButton1() const {
  return named<QRadioButton>(this, "RadioButton1");
}
QRadioButton* MainWindow::RadioButton2() const {
  return named<QRadioButton>(this, "RadioButton2");
}
QRadioButton* MainWindow::RadioButton3() const {
  return named<QRadioButton>(this, "RadioButton3");
}
QGroupBox* MainWindow::GroupBox2() const {
  return named<QGroupBox>(this, "GroupBox2");
}
QCheckBox* MainWindow::OffsetCheckbox() const {
  return named<QCheckBox>(this, "OffsetCheckbox");
}
QPushButton* MainWindow::PushButton1() const {
  return named<QPushButton>(this, "PushButton1");
}
QTimer* MainWindow::Timer1() const {
  return named<QTimer>(this, "Timer1");
}

void MainWindow::Event_Open() {
  const QRect S = platform::Screens::rect(0);
  const int W = content_->width();
  const int H = content_->height();
  // The content rectangle is centred; the menu bar and the toolbar sit above
  // it, where a frame's title bar would.
  const int chrome = ChromeHeight();
  setGeometry(platform::Screens::toWindowSystem(QRect(Convert(S.width() / 2.0 - W / 2.0),
                                                      Convert(S.height() / 2.0 - H / 2.0) - chrome,
                                                      W, H + chrome)));
  setWindowTitle(QStringLiteral("Plenova Client: ") + Module1::ComputerName);
}

void MainWindow::Event_Paint(QPainter& g) {
  const int W = content_->width();
  const int H = content_->height();
  const QImage T = TexturedBackground();
  // Without the texture the platform's plain background stays.
  if (T.isNull() || W <= 0 || H <= kOptionBarHeight) return;
  QImage P(W, H, QImage::Format_RGB32);
  {
    QPainter p(&P);
    const int columns = (W + T.width() - 1) / T.width();
    const int rows = (H + T.height() - 1) / T.height();
    for (int i = 0; i < columns; ++i)
      for (int j = 0; j < rows; ++j) p.drawImage(QPoint(i * T.width(), j * T.height()), T);
  }
  g.drawImage(QPoint(0, 0), P, QRect(0, 0, W, H - kOptionBarHeight));
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOutChrome();
}

void MainWindow::Event_Resized() {
  FullRefresh();
}

void MainWindow::Timer1_Action() {
  FullRefresh();
}

int MainWindow::OptionBarLeft(int W) {
  return Convert(W / 2.0 - kOptionBarWidth / 2.0);
}

void MainWindow::FullRefresh() {
  QWidget* bar = OptionBarCanvas();
  bar->move(OptionBarLeft(content_->width()), content_->height() - kOptionBarHeight);
  bar->setVisible(true);
  ResetMonitorSelectors();
}

QList<QRect> MainWindow::DisplayMap(int W, int H, const QRect& desktopBox,
                                    const QList<QRect>& displays) {
  const int BL = desktopBox.left();
  const int BT = desktopBox.top();
  const int BW = desktopBox.width();
  const int BH = desktopBox.height();
  const double bgRatio = static_cast<double>(BW) / BH;
  const double areaRatio = static_cast<double>(W - 80) / (H - 150);
  int mapW = 0;
  int mapLeft = 0;
  int mapTop = 0;
  if (areaRatio < bgRatio) {
    mapW = W - 80;
    const int mapH = Round(BH * (static_cast<double>(mapW) / BW));
    mapLeft = 40;
    mapTop = Round((H - 70) / 2.0 - mapH / 2.0);
  } else if (bgRatio < areaRatio) {
    mapW = Round(BW * (static_cast<double>(H - 150) / BH));
    mapTop = 40;
    mapLeft = Round(W / 2.0 - mapW / 2.0);
  } else {
    mapW = W - 80;
    mapLeft = 40;
    mapTop = 40;
  }
  const double scale = static_cast<double>(mapW) / BW;
  QList<QRect> tiles;
  for (const QRect& d : displays) {
    const int top = Round(mapTop + (d.top() - BT) * scale);
    const int left = Round(mapLeft + (d.left() - BL) * scale);
    tiles.append(QRect(left, top, Round(d.width() * scale), Round(d.height() * scale)));
  }
  return tiles;
}

void MainWindow::ResetMonitorSelectors() {
  const QRect box(Module1::BackgroundLeft, Module1::BackgroundTop, Module1::BackgroundWidth,
                  Module1::BackgroundHeight);
  // The attached displays always give a box of positive size; without one
  // there is no map to draw.
  if (box.width() <= 0 || box.height() <= 0) return;
  for (int i = 0; i <= Module1::InitialScreenCount - 1; ++i) {
    kxMonitorSelector* tile = Module1::TheDisplayArray.value(i);
    if (!tile) continue;
    const QRect place =
        DisplayMap(content_->width(), content_->height(), box,
                   {QRect(tile->RealLeft, tile->RealTop, tile->RealWidth, tile->RealHeight)})
            .first();
    tile->setGeometry(place);
    tile->setVisible(true);
  }
}

void MainWindow::ModeSelected(QRadioButton* button, int videoMode) {
  if (button->isChecked()) GroupBox2()->setEnabled(button == RadioButton3());
  Module1::VideoMode = videoMode;
  update();
  content_->update();
  for (kxMonitorSelector* tile : std::as_const(Module1::TheDisplayArray))
    if (tile) tile->update();
}

void MainWindow::RadioButton1_Action() {
  ModeSelected(RadioButton1(), 0);
}
void MainWindow::RadioButton2_Action() {
  ModeSelected(RadioButton2(), 1);
}
void MainWindow::RadioButton3_Action() {
  ModeSelected(RadioButton3(), 2);
}

void MainWindow::PushButton1_Action() {
  CustomOffsetWindow::instance()->showAsSheet();
}

void MainWindow::kxComposerToolbar1_Action(QAction* item) {
  const QString name = item->objectName();
  if (name == QLatin1String("kxPlay")) StartPresentation();
  if (name == QLatin1String("SavePreset")) Module1::ShowSavePresetDialog();
  if (name == QLatin1String("OpenPreset")) Module1::ShowOpenPresetDialog();
}

void MainWindow::AddMenuHandlers() {
  const std::pair<const char*, bool (MainWindow::*)()> handlers[] = {
      {"OpenPreset", &MainWindow::_OpenPreset_Action},
      {"SavePreset", &MainWindow::_SavePreset_Action},
      {"PresentationClear", &MainWindow::_PresentationClear_Action},
      {"PresentationEnableAudio", &MainWindow::_PresentationEnableAudio_Action},
      {"PresentationDisableAudio", &MainWindow::_PresentationDisableAudio_Action},
      {"PresentationStart", &MainWindow::_PresentationStart_Action},
      {"QuickStartGuideMenu", &MainWindow::_QuickStartGuideMenu_Action},
      {"SocialPlenovaTwitter", &MainWindow::_SocialPlenovaTwitter_Action},
      {"SocialPlenovaFacebook", &MainWindow::_SocialPlenovaFacebook_Action},
      {"SocialFennickTwitter", &MainWindow::_SocialFennickTwitter_Action},
      {"SocialFennickFacebook", &MainWindow::_SocialFennickFacebook_Action},
      {"HomepageMenu", &MainWindow::_HomepageMenu_Action},
      {"SupportForumMenu", &MainWindow::_SupportForumMenu_Action},
  };
  for (const auto& [name, handler] : handlers) {
    const QString itemName = QLatin1String(name);
    menuHandlers_.insert(itemName, handler);
    if (QAction* item = MenuBar1::instance()->item(itemName))
      connect(item, &QAction::triggered, this, [this, itemName] { MenuCommand(itemName); });
  }
}

bool MainWindow::MenuCommand(const QString& itemName) {
  const auto handler = menuHandlers_.value(itemName);
  return handler ? (this->*handler)() : false;
}

bool MainWindow::_OpenPreset_Action() {
  Module1::ShowOpenPresetDialog();
  return true;
}

bool MainWindow::_SavePreset_Action() {
  Module1::ShowSavePresetDialog();
  return true;
}

bool MainWindow::_PresentationClear_Action() {
  for (int i = 0; i <= Module1::InitialScreenCount - 1; ++i) {
    if (kxMonitorSelector* tile = Module1::TheDisplayArray.value(i)) {
      tile->ClearVideo();
      tile->Audio = true;
    }
    platform::yieldPoint();
  }
  Module1::VideoMode = 0;
  Module1::OffsetTop = 0;
  Module1::OffsetRight = 0;
  Module1::OffsetBottom = 0;
  Module1::OffsetLeft = 0;
  Module1::CustomDuration = 60.0;
  OffsetCheckbox()->setChecked(false);
  // Selecting "Standard" runs its handler only when it was not selected yet;
  // the handler's work (Offset group off, mode 0, repaint of the window and
  // every tile) is wanted either way.
  if (RadioButton1()->isChecked()) {
    RadioButton1_Action();
  } else {
    RadioButton1()->setChecked(true);
  }
  return true;
}

namespace {

// Every tile's sound flag. Nothing is repainted: the flag shows only in a
// tile's contextual menu, which is built when it opens.
void setAllAudio(bool on) {
  for (int i = 0; i <= Module1::InitialScreenCount - 1; ++i) {
    if (kxMonitorSelector* tile = Module1::TheDisplayArray.value(i)) tile->Audio = on;
    platform::yieldPoint();
  }
}

}  // namespace

bool MainWindow::_PresentationEnableAudio_Action() {
  setAllAudio(true);
  return true;
}

bool MainWindow::_PresentationDisableAudio_Action() {
  setAllAudio(false);
  return true;
}

bool MainWindow::_PresentationStart_Action() {
  StartPresentation();
  return true;
}

namespace {

// The browser is not waited for; a page that cannot be opened at all is
// named in a message later.
bool openPage(WebPage page) {
  WebPages::Open(page);
  return true;
}

}  // namespace

bool MainWindow::_QuickStartGuideMenu_Action() {
  return openPage(WebPage::Documentation);
}
bool MainWindow::_SocialPlenovaTwitter_Action() {
  return openPage(WebPage::PlenovaTwitter);
}
bool MainWindow::_SocialPlenovaFacebook_Action() {
  return openPage(WebPage::PlenovaFacebook);
}
bool MainWindow::_SocialFennickTwitter_Action() {
  return openPage(WebPage::FennickTwitter);
}
bool MainWindow::_SocialFennickFacebook_Action() {
  return openPage(WebPage::FennickFacebook);
}
bool MainWindow::_HomepageMenu_Action() {
  return openPage(WebPage::Homepage);
}
bool MainWindow::_SupportForumMenu_Action() {
  return openPage(WebPage::Support);
}

void MainWindow::StartPresentation() {
  // The presentation shows the videos last chosen, also one whose poster is
  // still being made.
  kxMonitorSelector::FinishPendingChoices();
  // An earlier sheet that the reference still names is not closed here.
  auto* sheet = new ServerConnectionWindow(this);
  Module1::TheServerConnectionWindow = sheet;
  sheet->showAsSheet();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  const bool appQuitting = QCoreApplication::closingDown();
  if (Event_CancelClose(appQuitting)) {
    event->ignore();
    return;
  }
  event->accept();
  Event_Close();
}

bool MainWindow::Event_CancelClose(bool) {
  // The arrangement is kept for the next run, whether or not the application
  // is quitting; the close goes on whatever the save did. Without a support
  // folder (no start-up ran) there is nowhere to keep it.
  if (!Module1::SupportFiles.isNone())
    Module1::SavePreset(Module1::SupportFiles.child(QStringLiteral("LastSettings")));
  return false;
}

void MainWindow::Event_Close() {
  Module1::QuitApplication();
}
