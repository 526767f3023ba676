// The operator's one window: the textured background, the display map of the
// tiles, the option bar (video mode, Offset group). Created on first use by
// instance() and kept until the program ends. GUI thread only.
#pragma once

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

 private:
  MainWindow();
};
