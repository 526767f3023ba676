// The operator's one window: the menu bar and the toolbar at its top, and
// below them its content: the textured background, the display map of the
// tiles, the option bar (video mode, Offset group). It carries out the menu
// and toolbar commands. Created on first use by instance() and kept until the
// program ends. GUI thread only.
#pragma once

#include <QHash>
#include <QList>
#include <QRect>
#include <QWidget>

class QAction;
class QCheckBox;
class QGroupBox;
class QPushButton;
class QRadioButton;
class QTimer;
class kxComposerToolbar;
class MainWindowContent;

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  // The main window, constructed (layout, then Event_Open) on first use.
  static MainWindow* instance();
  static bool exists();
  ~MainWindow() override;

  QWidget* OptionBarCanvas() const;
  QGroupBox* GroupBox1() const;
  QRadioButton* RadioButton1() const;
  QRadioButton* RadioButton2() const;
  QRadioButton* RadioButton3() const;
  QGroupBox* GroupBox2() const;
  QCheckBox* OffsetCheckbox() const;
  QPushButton* PushButton1() const;
  QTimer* Timer1() const;
  kxComposerToolbar* kxComposerToolbar1() const;

  // The area below the menu bar and the toolbar: the window's content in the
  // designed layout (700 x 400 at the least), where the option bar lives and
  // the display tiles are embedded. W and H of the layout are its size.
  QWidget* ContentArea() const;
  // The height of the menu bar and the toolbar above the content.
  int ChromeHeight() const;

  // Runs the handler bound to a menu item's name; false when none is bound.
  // Every bound handler reports the command as handled.
  bool MenuCommand(const QString& itemName);

  void FullRefresh();
  void ResetMonitorSelectors();
  // Opens the server selection sheet.
  void StartPresentation();

  // The display map: the tile rectangles (window content pixels) of the
  // displays, for a window of W x H and the desktop bounding box.
  static QList<QRect> DisplayMap(int W, int H, const QRect& desktopBox,
                                 const QList<QRect>& displays);
  // The option bar's left edge in a window W wide (centred, 702 wide).
  static int OptionBarLeft(int W);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  MainWindow();
  void CreateControls();
  void Event_Open();
  void Event_Paint(QPainter& g);
  void Event_Resized();
  bool Event_CancelClose(bool appQuitting);
  void Event_Close();
  void RadioButton1_Action();
  void RadioButton2_Action();
  void RadioButton3_Action();
  void PushButton1_Action();
  void Timer1_Action();
  void kxComposerToolbar1_Action(QAction* item);
  void AddMenuHandlers();
  void ModeSelected(QRadioButton* button, int videoMode);
  void LayOutChrome();
  friend class MainWindowContent;

  // Menu handlers, bound by item name in AddMenuHandlers; each returns true.
  bool _OpenPreset_Action();
  bool _SavePreset_Action();
  bool _PresentationClear_Action();
  bool _PresentationEnableAudio_Action();
  bool _PresentationDisableAudio_Action();
  bool _PresentationStart_Action();
  bool _QuickStartGuideMenu_Action();
  bool _SocialPlenovaTwitter_Action();
  bool _SocialPlenovaFacebook_Action();
  bool _SocialFennickTwitter_Action();
  bool _SocialFennickFacebook_Action();
  bool _HomepageMenu_Action();
  bool _SupportForumMenu_Action();

  QHash<QString, bool (MainWindow::*)()> menuHandlers_;
  QWidget* content_ = nullptr;
};
