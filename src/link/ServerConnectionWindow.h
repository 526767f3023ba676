// The server selection sheet of the main window: asks the servers of our
// version to name themselves (at once and every 5 s), lists those whose
// digest matches (by name, sorted by address), and on "Connect" takes the
// chosen one as our server and opens the waiting window. One per
// "Start Client"; Module1::TheServerConnectionWindow refers to it while it is
// open. GUI thread only.
#pragma once

#include <QDialog>
#include <QHash>
#include <QString>
#include <set>
#include <utility>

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
  // easy to forge, so the rows can be full before a real server answers.
  // Then a row whose sender answered neither of the last two discovery
  // requests gives way to a new sender; a server that answers every request
  // keeps its row, and the row the operator has chosen stays.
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
  // text, as an answer to the latest discovery request. An address already
  // listed keeps its row as it is. A flood of forged announcements must not
  // slow the sheet down, so neither finding the address, nor placing the
  // row, nor finding a row that gives way goes through all the rows.
  void ListServer(const QString& address, const QString& name);

 protected:
  void reject() override;

 private:
  void Event_Open();
  // Where the row of an address is, or would be placed: the first row whose
  // address is not below it.
  int RowPlace(const QString& address) const;
  // Frees a row for a new sender when one has stayed silent; false: none has.
  bool GiveWayToNewSender();

  class RowBackgroundDelegate;
  QTreeWidget* listbox1_ = nullptr;
  QLabel* label1_ = nullptr;
  QPushButton* pushButton1_ = nullptr;
  QPushButton* pushButton2_ = nullptr;
  QProgressBar* progressWheel1_ = nullptr;
  QTimer* timer1_ = nullptr;
  qint64 requestsSent_ = 0;  // discovery requests so far; an answer counts for the latest
  // Every row's address (column 0 of Listbox1) with the number of the latest
  // request its sender answered, and the same pairs ordered by that number,
  // so that the longest silent comes first.
  QHash<QString, qint64> answeredRequest_;
  std::set<std::pair<qint64, QString>> bySilence_;
};
