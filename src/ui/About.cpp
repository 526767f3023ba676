/*
 * Keeps at most one About window alive and lays out its controls by hand at fixed positions. Only
 * the version line gets its text later: Event_Open fills it and then centres the window on screen
 * 0. Each accessor finds its control by object name, so the names given in the constructor and
 * those looked up below must stay the same.
 */
#include "ui/About.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "core/Pictures.h"
#include "core/Rounding.h"
#include "platform/Screens.h"

namespace {

// A QPointer turns null once the window is destroyed, so instance() builds a new one after each
// close that deletes it.
QPointer<About> theAbout;

QLabel* makeLabel(QWidget* parent, const char* name, const QRect& rect, const QColor& color,
                  int pointSize) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(name));
  label->setGeometry(rect);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  label->setAttribute(Qt::WA_TranslucentBackground);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  // A pointSize of 0 leaves the label with the font it inherits from the dialog.
  if (pointSize > 0) {
    QFont font = QApplication::font();
    font.setPointSize(pointSize);
    label->setFont(font);
  }
  // Returned so that callers can set the text in the same expression.
  return label;
}

}  // namespace

About* About::instance() {
  if (!theAbout) theAbout = new About();
  return theAbout;
}

bool About::exists() {
  return !theAbout.isNull();
}

About::About() : SheetDialog(QStringLiteral("About Plenova"), QSize(300, 213)) {
  // Left empty here; Event_Open gives it the product name and version.
  makeLabel(this, "StaticText2", QRect(20, 93, 260, 20), Qt::black, 0);
  makePictureCanvas("Canvas1", QRect(118, 17, 64, 64), Plenova_64x64());
  makeLabel(this, "StaticText3", QRect(20, 112, 260, 20), QColor(0x80, 0x80, 0x80), 10)
      ->setText(QStringLiteral("Synchronised video walls"));
  makeLabel(this, "StaticText4", QRect(0, 147, 300, 20), Qt::black, 10)
      ->setText(QStringLiteral("Plays with FFmpeg, drawn with Qt"));
  // A one-pixel frame with no border, drawn only by its filled background, serves as the grey
  // divider.
  auto* line = new QFrame(this);
  line->setObjectName(QStringLiteral("Line1"));
  line->setGeometry(0, 137, 300, 1);
  line->setFrameShape(QFrame::NoFrame);
  line->setAutoFillBackground(true);
  QPalette linePalette = line->palette();
  linePalette.setColor(QPalette::Window, QColor(0xCC, 0xCC, 0xCC));
  line->setPalette(linePalette);
  auto* done = new QPushButton(QStringLiteral("Done"), this);
  done->setObjectName(QStringLiteral("PushButton1"));
  done->setGeometry(110, 179, 80, 20);
  done->setDefault(true);
  connect(done, &QPushButton::clicked, this, [this] { PushButton1_Action(); });
  Event_Open();
}

void About::Event_Open() {
  StaticText2()->setText(QStringLiteral("Plenova Client ") +
                         QCoreApplication::applicationVersion());
  // For example, a 1440-pixel-wide screen and the 300-pixel window give a left edge of 720 − 150 =
  // 570.
  const QRect screen = platform::Screens::rect(0);
  move(Convert(screen.width() / 2.0 - width() / 2.0),
       Convert(screen.height() / 2.0 - height() / 2.0));
}

void About::PushButton1_Action() {
  close();
}

// Each accessor looks up by the object name set in the constructor.
QLabel* About::StaticText2() const {
  return control<QLabel>("StaticText2");
}
QWidget* About::Canvas1() const {
  return control<QWidget>("Canvas1");
}
QLabel* About::StaticText3() const {
  return control<QLabel>("StaticText3");
}
QLabel* About::StaticText4() const {
  return control<QLabel>("StaticText4");
}
QWidget* About::Line1() const {
  return control<QWidget>("Line1");
}
QPushButton* About::PushButton1() const {
  return control<QPushButton>("PushButton1");
}
