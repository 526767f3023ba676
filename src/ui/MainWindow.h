// The operator's one window: the textured background, the display map of the
// tiles, the option bar (video mode, Offset group). Created on first use by
// instance() and kept until the program ends. GUI thread only.
#pragma once

#include <QList>
#include <QRect>
#include <QWidget>

class QCheckBox;
class QGroupBox;
class QPushButton;
class QRadioButton;
class QTimer;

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
  void paintEvent(QPaintEvent* event) override;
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
  void ModeSelected(QRadioButton* button, int videoMode);
};
