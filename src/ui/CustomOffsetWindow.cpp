/*
 * Edits the four offsets stored in Module1 that the presentation window adds to its bounds in the
 * Spanned mode when the main window's offset box is ticked. Each field is filled from its offset
 * when the window is built. "OK" writes every field back, closes the window and ticks that box;
 * "Cancel" only closes. At most one window exists, found through instance().
 */
#include "ui/CustomOffsetWindow.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "core/Module1.h"
#include "core/Pictures.h"
#include "ui/MainWindow.h"

namespace {

// Cleared when the window is destroyed, so the next instance() reads the offsets afresh.
QPointer<CustomOffsetWindow> theOffsetWindow;

constexpr int kFieldDigits = 5;

QLineEdit* makeField(QWidget* parent, const char* name, const QRect& rect) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(QLatin1String(name));
  field->setGeometry(rect);
  field->setAlignment(Qt::AlignCenter);
  // Up to five decimal digits, or nothing.
  field->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(kFieldDigits)), field));
  // Matches the validator's limit for typed input; showOffset may raise it for a longer preset
  // value.
  field->setMaxLength(kFieldDigits);
  QPalette palette = field->palette();
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Text, Qt::black);
  field->setPalette(palette);
  return field;
}

// Shows an offset in its field. An offset wider than the field's five digits
// can come only from a preset; the field widens for it, so that "OK" stores
// the value the operator sees rather than a cut-off one.
void showOffset(QLineEdit* field, qint32 offset) {
  const QString text = QString::number(offset);
  // For example, an offset of 123456 has six digits, so the field's limit becomes 6.
  field->setMaxLength(std::max<int>(kFieldDigits, text.size()));
  field->setText(text);
  field->setCursorPosition(200);
}

// An empty field reads as 0; a negative number (only a preset can bring one)
// leaves the offset as it was.
void storeOffset(const QLineEdit* field, qint32& offset) {
  const QString text = field->text().trimmed();
  bool ok = true;
  // Surrounding spaces are trimmed first, so " 12 " stores 12, and text that is not a number
  // leaves ok false.
  const qint64 value = text.isEmpty() ? 0 : text.toLongLong(&ok);
  // Values above the 32-bit limit, such as 3000000000, also leave the offset unchanged, as do
  // negative ones.
  if (!ok || value < 0 || value > std::numeric_limits<qint32>::max()) return;
  offset = static_cast<qint32>(value);
}

}  // namespace

CustomOffsetWindow* CustomOffsetWindow::instance() {
  if (!theOffsetWindow) theOffsetWindow = new CustomOffsetWindow();
  return theOffsetWindow;
}

bool CustomOffsetWindow::exists() {
  return !theOffsetWindow.isNull();
}

CustomOffsetWindow::CustomOffsetWindow() : SheetDialog(QStringLiteral("Offset"), QSize(400, 268)) {
  makeField(this, "txtTop", QRect(160, 20, 80, 22));
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("PushButton1"));
  ok->setGeometry(300, 228, 80, 20);
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("PushButton2"));
  cancel->setGeometry(20, 228, 80, 20);
  cancel->setAutoDefault(false);
  makePictureCanvas("Canvas1", QRect(136, 54, 128, 128), OffsetArrows());
  makeField(this, "txtRight", QRect(276, 107, 80, 22));
  makeField(this, "txtBottom", QRect(160, 194, 80, 22));
  makeField(this, "txtLeft", QRect(44, 107, 80, 22));
  // The keyboard order is top, OK, Cancel, right, bottom, left, whatever order the widgets were
  // created in.
  setTabOrder(txtTop(), ok);
  setTabOrder(ok, cancel);
  setTabOrder(cancel, txtRight());
  setTabOrder(txtRight(), txtBottom());
  setTabOrder(txtBottom(), txtLeft());

  connect(ok, &QPushButton::clicked, this, [this] { PushButton1_Action(); });
  connect(cancel, &QPushButton::clicked, this, [this] { PushButton2_Action(); });
  Event_Open();
}

void CustomOffsetWindow::Event_Open() {
  showOffset(txtTop(), Module1::OffsetTop);
  showOffset(txtRight(), Module1::OffsetRight);
  showOffset(txtBottom(), Module1::OffsetBottom);
  showOffset(txtLeft(), Module1::OffsetLeft);
}

// Each field is stored on its own, so one field that is rejected does not stop the other three.
void CustomOffsetWindow::PushButton1_Action() {
  storeOffset(txtTop(), Module1::OffsetTop);
  storeOffset(txtRight(), Module1::OffsetRight);
  storeOffset(txtBottom(), Module1::OffsetBottom);
  storeOffset(txtLeft(), Module1::OffsetLeft);
  close();
  // Ticked even when no value changed, so the next presentation built in the Spanned mode applies
  // the offsets.
  MainWindow::instance()->OffsetCheckbox()->setChecked(true);
}

void CustomOffsetWindow::PushButton2_Action() {
  close();
}

// These look up by the object names given in the constructor, so the two must match.
QLineEdit* CustomOffsetWindow::txtTop() const {
  return control<QLineEdit>("txtTop");
}
QLineEdit* CustomOffsetWindow::txtRight() const {
  return control<QLineEdit>("txtRight");
}
QLineEdit* CustomOffsetWindow::txtBottom() const {
  return control<QLineEdit>("txtBottom");
}
QLineEdit* CustomOffsetWindow::txtLeft() const {
  return control<QLineEdit>("txtLeft");
}
QPushButton* CustomOffsetWindow::PushButton1() const {
  return control<QPushButton>("PushButton1");
}
QPushButton* CustomOffsetWindow::PushButton2() const {
  return control<QPushButton>("PushButton2");
}
QWidget* CustomOffsetWindow::Canvas1() const {
  return control<QWidget>("Canvas1");
}
