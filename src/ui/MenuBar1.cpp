#include "ui/MenuBar1.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>

#include "core/Module1.h"
#include "ui/AboutMenuClass.h"

namespace {

QPointer<MenuBar1> theMenuBar;

enum class ItemKind { Command, Separator, Quit, Edit, About };

struct ItemSpec {
  const char* name;
  const char* text;
  const char* shortcut;  // "Cmd+O" form; null: none
  ItemKind kind;
};

// The Command key of the menus is Ctrl here.
QKeySequence shortcutOf(const char* macShortcut) {
  QString text = QString::fromLatin1(macShortcut);
  text.replace(QLatin1String("Cmd+"), QLatin1String("Ctrl+"));
  return QKeySequence(text);
}

// The standard editing of the focused text field; elsewhere they do nothing.
void editFocusedField(const QString& name) {
  auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  if (!field) return;
  if (name == QLatin1String("EditCut")) field->cut();
  if (name == QLatin1String("EditCopy")) field->copy();
  if (name == QLatin1String("EditPaste")) field->paste();
  if (name == QLatin1String("EditClear")) field->del();
  if (name == QLatin1String("EditSelectAll")) field->selectAll();
}

// The quit item's shortcut quits from every window of the program, as the
// application-wide menu bar of the platform the program comes from does: the
// main window, the About window, the sheets and dialogs shown within the main
// window, a tile's menu, the presentation and the waiting window. Only a
// message or dialog that stands on its own (application-modal), which must be
// answered first, keeps it from working. The key is taken before the window
// under focus sees it.
class QuitKeyEverywhere final : public QObject {
 public:
  explicit QuitKeyEverywhere(QAction* item) : QObject(item), item_(item) {
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // The window system's window passes the key on to its widget: one look
    // at the widget is enough.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (item_->shortcut().isEmpty() || QKeySequence(key->keyCombination()) != item_->shortcut())
      return false;
    const QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal->windowModality() == Qt::ApplicationModal) return false;
    Module1::QuitApplication();
    return true;
  }

 private:
  QAction* item_;
};

QAction* makeItem(QObject* owner, const ItemSpec& spec) {
  QAction* item = nullptr;
  if (spec.kind == ItemKind::About) {
    item = new AboutMenuClass(owner);
  } else {
    item = new QAction(owner);
  }
  item->setObjectName(QLatin1String(spec.name));
  item->setText(QString::fromLatin1(spec.text));
  if (spec.shortcut) item->setShortcut(shortcutOf(spec.shortcut));
  switch (spec.kind) {
    case ItemKind::Separator:
      // "-" only marks the item as a separator: kept as its text, the style
      // would draw it at the line's left end.
      item->setText(QString());
      item->setSeparator(true);
      break;
    case ItemKind::Quit:
      item->setMenuRole(QAction::QuitRole);
      // The application's one way out, on which the main window saves
      // "LastSettings" whether it is shown or not.
      QObject::connect(item, &QAction::triggered, item, [] { Module1::QuitApplication(); });
      new QuitKeyEverywhere(item);
      break;
    case ItemKind::Edit: {
      const QString name = item->objectName();
      QObject::connect(item, &QAction::triggered, item, [name] { editFocusedField(name); });
      break;
    }
    case ItemKind::About:
    case ItemKind::Command:
      break;
  }
  return item;
}

template <std::size_t N>
void appendItems(QMenu* menu, const ItemSpec (&items)[N]) {
  for (const ItemSpec& spec : items) menu->addAction(makeItem(menu, spec));
}

}  // namespace

MenuBar1* MenuBar1::instance() {
  if (!theMenuBar) {
    theMenuBar = new MenuBar1();
    theMenuBar->Constructor();
  }
  return theMenuBar;
}

MenuBar1::MenuBar1() : QMenuBar(nullptr) {
  setObjectName(QStringLiteral("MenuBar1"));
}

void MenuBar1::Constructor() {
  Untitled0();
  Untitled1();
  Untitled2();
  Untitled3();
}

namespace {

// Creates the menu (named, its title without a shortcut) as a child of parent.
QMenu* makeMenu(QWidget* parent, const char* name, const char* text) {
  auto* menu = new QMenu(QString::fromLatin1(text), parent);
  menu->setObjectName(QLatin1String(name));
  menu->menuAction()->setObjectName(QLatin1String(name));
  return menu;
}

}  // namespace

void MenuBar1::Untitled0() {
  addMenu(makeMenu(this, "FileMenu", "&File"));
  const ItemSpec items[] = {
      {"OpenPreset", "Open Preset...", "Cmd+O", ItemKind::Command},
      {"SavePreset", "Save Preset...", "Cmd+S", ItemKind::Command},
      {"FileQuit", "&Quit", "Cmd+Q", ItemKind::Quit},
  };
  appendItems(menu(QStringLiteral("FileMenu")), items);
}

void MenuBar1::Untitled1() {
  addMenu(makeMenu(this, "EditMenu", "&Edit"));
  const ItemSpec items[] = {
      {"EditCut", "Cu&t", "Cmd+X", ItemKind::Edit},
      {"EditCopy", "&Copy", "Cmd+C", ItemKind::Edit},
      {"EditPaste", "&Paste", "Cmd+V", ItemKind::Edit},
      {"EditClear", "&Delete", nullptr, ItemKind::Edit},
      {"UntitledMenu0", "-", nullptr, ItemKind::Separator},
      {"EditSelectAll", "Select &All", "Cmd+A", ItemKind::Edit},
  };
  appendItems(menu(QStringLiteral("EditMenu")), items);
}

void MenuBar1::Untitled2() {
  addMenu(makeMenu(this, "Presentation", "Presentation"));
  const ItemSpec items[] = {
      {"PresentationClear", "Clear All Settings", nullptr, ItemKind::Command},
      {"UntitledSeparator", "-", nullptr, ItemKind::Separator},
      {"PresentationEnableAudio", "Enable All Audio", nullptr, ItemKind::Command},
      {"PresentationDisableAudio", "Disable All Audio", nullptr, ItemKind::Command},
      {"UntitledSeparator0", "-", nullptr, ItemKind::Separator},
      {"PresentationStart", "Start Client", nullptr, ItemKind::Command},
  };
  appendItems(menu(QStringLiteral("Presentation")), items);
}

void MenuBar1::Untitled3() {
  addMenu(makeMenu(this, "HelpMenu", "Help"));
  QMenu* help = menu(QStringLiteral("HelpMenu"));
  const ItemSpec before[] = {
      {"QuickStartGuideMenu", "Online Documentation", nullptr, ItemKind::Command},
      {"UntitledSeparator1", "-", nullptr, ItemKind::Separator},
  };
  appendItems(help, before);
  help->addMenu(makeMenu(help, "HelpSocial", "Social"));
  const ItemSpec social[] = {
      {"SocialPlenovaTwitter", "Plenova Twitter", nullptr, ItemKind::Command},
      {"SocialPlenovaFacebook", "Plenova Facebook", nullptr, ItemKind::Command},
      {"UntitledSeparator3", "-", nullptr, ItemKind::Separator},
      {"SocialFennickTwitter", "Fennick Twitter", nullptr, ItemKind::Command},
      {"SocialFennickFacebook", "Fennick Facebook", nullptr, ItemKind::Command},
  };
  appendItems(help->findChild<QMenu*>(QStringLiteral("HelpSocial")), social);
  const ItemSpec after[] = {
      {"UntitledSeparator2", "-", nullptr, ItemKind::Separator},
      {"HomepageMenu", "Plenova Homepage", nullptr, ItemKind::Command},
      {"SupportForumMenu", "Fennick Support Center", nullptr, ItemKind::Command},
      {"UntitledSeparator4", "-", nullptr, ItemKind::Separator},
      {"HelpAboutPlenova", "About Plenova", nullptr, ItemKind::About},
  };
  appendItems(help, after);
}

QMenu* MenuBar1::menu(const QString& name) const {
  return findChild<QMenu*>(name);
}

QAction* MenuBar1::item(const QString& name) const {
  for (QAction* a : allItems())
    if (a->objectName() == name) return a;
  return nullptr;
}

namespace {

void collect(const QList<QAction*>& actions, QList<QAction*>& out) {
  for (QAction* a : actions) {
    out << a;
    if (QMenu* sub = a->menu()) collect(sub->actions(), out);
  }
}

}  // namespace

QList<QAction*> MenuBar1::allItems() const {
  QList<QAction*> out;
  collect(actions(), out);
  return out;
}
