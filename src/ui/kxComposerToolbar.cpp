#include "ui/kxComposerToolbar.h"

#include <QAction>
#include <QEvent>
#include <QToolButton>
#include <QWidgetAction>

#include "core/Pictures.h"

namespace {

constexpr char kStyleProperty[] = "styleCode";

}  // namespace

kxComposerToolbar::kxComposerToolbar(QWidget* parent) : QToolBar(parent) {
  setObjectName(QStringLiteral("kxComposerToolbar1"));
  setMovable(false);
  setFloatable(false);
  setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  setIconSize(QSize(32, 32));
  Constructor();
}

void kxComposerToolbar::Constructor() {
  OpenPreset =
      AddItem("OpenPreset", ItemStyle::Button, QStringLiteral(" Open Preset... "), toolbaropen());
  SavePreset =
      AddItem("SavePreset", ItemStyle::Button, QStringLiteral(" Save Preset... "), toolbarsave());
  ToolItem2 = AddItem("ToolItem2", ItemStyle::FlexibleSpace, QStringLiteral("Untitled"), QImage());
  kxPlay = AddItem("kxPlay", ItemStyle::Button, QStringLiteral(" Start Client "), toolbarplay());
}

QAction* kxComposerToolbar::AddItem(const char* name, ItemStyle style, const QString& caption,
                                    const QImage& icon) {
  QAction* item = nullptr;
  if (style == ItemStyle::FlexibleSpace) {
    auto* space = new QWidgetAction(this);
    auto* filler = new QWidget(this);
    filler->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    filler->setObjectName(QLatin1String(name));
    space->setDefaultWidget(filler);
    item = space;
  } else {
    item = new QAction(this);
  }
  item->setObjectName(QLatin1String(name));
  item->setProperty(kStyleProperty, static_cast<int>(style));
  item->setEnabled(true);
  item->setText(caption);
  // Set apart: the derived icon text drops the dots and the spaces around.
  item->setIconText(caption);
  // An item without a help tag shows no tooltip: the toolkit would show the
  // caption again in its place.
  item->setToolTip(QString());
  // A picture that cannot be loaded leaves the item without an icon; it keeps
  // its caption and its command.
  if (!icon.isNull()) item->setIcon(QIcon(QPixmap::fromImage(icon)));
  addAction(item);
  if (QWidget* button = widgetForAction(item)) {
    button->setObjectName(QLatin1String(name));
    button->installEventFilter(this);
  }
  return item;
}

bool kxComposerToolbar::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ToolTip) return true;
  return QToolBar::eventFilter(watched, event);
}

kxComposerToolbar::ItemStyle kxComposerToolbar::StyleOf(const QAction* item) {
  return static_cast<ItemStyle>(item->property(kStyleProperty).toInt());
}
