#include "link/ServerConnectionWindow.h"

#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>

#include "core/Module1.h"
#include "link/kxEasyUDPSocket.h"
#include "link/winWaiting.h"
#include "ui/MainWindow.h"

// Gives each row its background before the list draws the cell, and draws
// the list's grid: thin dotted lines between the columns, none between rows.
class ServerConnectionWindow::RowBackgroundDelegate : public QStyledItemDelegate {
 public:
  explicit RowBackgroundDelegate(ServerConnectionWindow* window)
      : QStyledItemDelegate(window), window_(window) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    if (!window_->Listbox1_CellBackgroundPaint(painter, option.rect, index.row(), index.column()))
      QStyledItemDelegate::paint(painter, option, index);
    painter->save();
    painter->setPen(QPen(kGridColour, 1, Qt::DotLine));
    painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
    painter->restore();
  }

  static inline const QColor kGridColour{0xA0, 0xA0, 0xA0};

 private:
  ServerConnectionWindow* window_;
};

ServerConnectionWindow::ServerConnectionWindow(QWidget* parent) : QDialog(parent) {
  setAttribute(Qt::WA_DeleteOnClose);
  // A sheet: window-modal over the main window, no close button.
  setWindowFlags(Qt::Sheet | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowModality(Qt::WindowModal);
  setWindowTitle(QStringLiteral("Select Server"));
  setFixedSize(400, 300);

  listbox1_ = new QTreeWidget(this);
  listbox1_->setObjectName(QStringLiteral("Listbox1"));
  listbox1_->setGeometry(-1, 46, 402, 196);
  listbox1_->setColumnCount(2);
  // Column widths in percent of the list's width: the address is kept but not
  // shown, the name takes 70 %, and nothing stretches into the rest.
  listbox1_->header()->setStretchLastSection(false);
  listbox1_->header()->setSectionResizeMode(QHeaderView::Fixed);
  listbox1_->header()->setMinimumSectionSize(0);
  listbox1_->setColumnWidth(0, listbox1_->width() * 0 / 100);
  listbox1_->setColumnHidden(0, true);  // the server's address
  listbox1_->setColumnWidth(1, listbox1_->width() * 70 / 100);
  listbox1_->setHeaderHidden(true);
  listbox1_->setRootIsDecorated(false);
  listbox1_->setIndentation(0);
  listbox1_->setSelectionMode(QAbstractItemView::SingleSelection);
  listbox1_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  listbox1_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  listbox1_->setDragEnabled(false);
  listbox1_->setItemDelegate(new RowBackgroundDelegate(this));
  connect(listbox1_, &QTreeWidget::itemSelectionChanged, this,
          &ServerConnectionWindow::Listbox1_Change);
  connect(listbox1_, &QTreeWidget::itemDoubleClicked, this,
          &ServerConnectionWindow::Listbox1_DoubleClick);

  label1_ = new QLabel(this);
  label1_->setObjectName(QStringLiteral("Label1"));
  label1_->setGeometry(20, 14, 360, 20);
  label1_->setTextInteractionFlags(Qt::NoTextInteraction);

  pushButton1_ = new QPushButton(QStringLiteral("Connect"), this);
  pushButton1_->setObjectName(QStringLiteral("PushButton1"));
  pushButton1_->setGeometry(300, 260, 80, 20);
  pushButton1_->setDefault(true);
  pushButton1_->setEnabled(false);
  connect(pushButton1_, &QPushButton::clicked, this, &ServerConnectionWindow::PushButton1_Action);

  pushButton2_ = new QPushButton(QStringLiteral("Cancel"), this);
  pushButton2_->setObjectName(QStringLiteral("PushButton2"));
  pushButton2_->setGeometry(20, 260, 80, 20);
  pushButton2_->setAutoDefault(false);
  connect(pushButton2_, &QPushButton::clicked, this, &ServerConnectionWindow::PushButton2_Action);

  progressWheel1_ = new QProgressBar(this);  // busy: no range
  progressWheel1_->setObjectName(QStringLiteral("ProgressWheel1"));
  progressWheel1_->setGeometry(192, 264, 16, 16);
  progressWheel1_->setRange(0, 0);
  progressWheel1_->setTextVisible(false);

  timer1_ = new QTimer(this);
  timer1_->setObjectName(QStringLiteral("Timer1"));
  timer1_->setInterval(kDiscoveryPeriodMs);
  connect(timer1_, &QTimer::timeout, this, &ServerConnectionWindow::Timer1_Action);
  timer1_->start();

  Listbox1_Open();
  Event_Open();
}

ServerConnectionWindow::~ServerConnectionWindow() = default;

void ServerConnectionWindow::showAsSheet() {
  open();
}

void ServerConnectionWindow::Event_Open() {
  label1_->setText(QStringLiteral("Select an Plenova ") + QStringLiteral(PLENOVA_SHORT_VERSION) +
                   QStringLiteral(" server..."));
}

void ServerConnectionWindow::Listbox1_Open() {
  RequestServers();
}

void ServerConnectionWindow::Timer1_Action() {
  RequestServers();
}

void ServerConnectionWindow::RequestServers() {
  ++requestsSent_;
  if (Module1::kxNetwork) {
    Module1::kxNetwork->SendMessageToGroup(Module1::ServerNetworkGroup,
                                           kxEasyUDPSocket::HelloServers,
                                           QStringLiteral("Hello servers."));
  }
}

void ServerConnectionWindow::ListServer(const QString& address, const QString& name) {
  const auto listed = answeredRequest_.find(address);
  if (listed != answeredRequest_.end()) {
    if (listed.value() != requestsSent_) {
      bySilence_.erase({listed.value(), address});
      bySilence_.insert({requestsSent_, address});
      listed.value() = requestsSent_;
    }
    return;
  }
  if (answeredRequest_.size() >= kMaxServers && !GiveWayToNewSender()) return;
  listbox1_->insertTopLevelItem(RowPlace(address), new QTreeWidgetItem(QStringList{address, name}));
  answeredRequest_.insert(address, requestsSent_);
  bySilence_.insert({requestsSent_, address});
}

int ServerConnectionWindow::RowPlace(const QString& address) const {
  // The list's own sort by column 0 compares the texts by character code;
  // inserting at that place keeps the rows sorted without sorting them all.
  int low = 0;
  int high = listbox1_->topLevelItemCount();
  while (low < high) {
    const int middle = low + (high - low) / 2;
    if (listbox1_->topLevelItem(middle)->text(0) < address)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

bool ServerConnectionWindow::GiveWayToNewSender() {
  // Silent for the last two requests: answered none after the one before them.
  const qint64 silentSince = requestsSent_ - 2;
  for (auto quiet = bySilence_.begin(); quiet != bySilence_.end() && quiet->first <= silentSince;
       ++quiet) {
    const int row = RowPlace(quiet->second);
    QTreeWidgetItem* item = listbox1_->topLevelItem(row);
    // The operator's choice stays whatever its sender does; there is only one.
    if (item->isSelected()) continue;
    answeredRequest_.remove(quiet->second);
    bySilence_.erase(quiet);
    delete listbox1_->takeTopLevelItem(row);
    return true;
  }
  return false;
}

void ServerConnectionWindow::Listbox1_Change() {
  pushButton1_->setEnabled(!listbox1_->selectedItems().isEmpty());
}

bool ServerConnectionWindow::Listbox1_CellBackgroundPaint(QPainter* g, const QRect& cell, int row,
                                                          int column) {
  Q_UNUSED(column);
  g->fillRect(cell, row % 2 == 0 ? QColor(0xF2, 0xF5, 0xF9) : QColor(Qt::white));
  return false;
}

void ServerConnectionWindow::Listbox1_DoubleClick() {
  StartPresentation();
}

void ServerConnectionWindow::PushButton1_Action() {
  StartPresentation();
}

void ServerConnectionWindow::PushButton2_Action() {
  done(QDialog::Rejected);  // deletes the sheet (WA_DeleteOnClose)
  Module1::TheServerConnectionWindow = nullptr;
}

void ServerConnectionWindow::StartPresentation() {
  const QList<QTreeWidgetItem*> selected = listbox1_->selectedItems();
  if (selected.isEmpty()) return;  // connecting always needs a chosen row
  Module1::TheConnectedServer = selected.first()->text(0);
  done(QDialog::Accepted);
  Module1::TheServerConnectionWindow = nullptr;
  MainWindow::instance()->hide();
  Module1::TheWaitingWindow = new winWaiting();
  Module1::TheWaitingWindow->show();
}

void ServerConnectionWindow::reject() {
  // Escape and the window system's close land here: the sheet has no close
  // button and Escape is not bound to "Cancel", so only the buttons close it.
}

#include "moc_ServerConnectionWindow.cpp"
