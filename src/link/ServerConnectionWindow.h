// The server selection sheet of the main window: asks the servers of our
// version to name themselves (at once and every 5 s), lists those whose
// digest matches (by name, sorted by address), and on "Connect" takes the
// chosen one as our server and opens the waiting window. One per
// "Start Client"; Module1::TheServerConnectionWindow refers to it while it is
// open. GUI thread only.
#pragma once

#include <QDialog>
#include <QSet>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class QPainter;

class ServerConnectionWindow : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kDiscoveryPeriodMs = 5000;
  // The most servers listed, far beyond any real network. Announcements are
  // easy to forge, so past it an address not yet listed is not listed at
  // all: the rows already there stay, and so does the operator's choice.
  static constexpr int kMaxServers = 256;

  explicit ServerConnectionWindow(QWidget* parent);
  ~ServerConnectionWindow() override;

  // Shows the sheet window-modal over its parent, without blocking.
  void showAsSheet();

  QTreeWidget* Listbox1() const { return listbox1_; }
  QLabel* Label1() const { return label1_; }
  QPushButton* PushButton1() const { return pushButton1_; }
  QPushButton* PushButton2() const { return pushButton2_; }
  QProgressBar* ProgressWheel1() const { return progressWheel1_; }
  QTimer* Timer1() const { return timer1_; }

  void Listbox1_Change();
  // Paints the background of a cell; false: the list still draws the cell.
  bool Listbox1_CellBackgroundPaint(QPainter* g, const QRect& cell, int row, int column);
  void Listbox1_Open();
  void Listbox1_DoubleClick();
  void PushButton1_Action();
  void PushButton2_Action();
  void Timer1_Action();

  void StartPresentation();
  void RequestServers();

  // Lists an announced server under its name, in the rows' order of address
  // text. An address already listed keeps its row as it is. A flood of
  // forged announcements must not slow the sheet down, so neither finding
  // the address nor placing the row goes through all the rows.
  void ListServer(const QString& address, const QString& name);

 protected:
  void reject() override;

 private:
  void Event_Open();

  class RowBackgroundDelegate;
  QTreeWidget* listbox1_ = nullptr;
  QLabel* label1_ = nullptr;
  QPushButton* pushButton1_ = nullptr;
  QPushButton* pushButton2_ = nullptr;
  QProgressBar* progressWheel1_ = nullptr;
  QTimer* timer1_ = nullptr;
  QSet<QString> listedAddresses_;  // column 0 of every row of Listbox1
};
