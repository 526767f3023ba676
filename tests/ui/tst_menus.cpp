// The menu bar, the menu commands, the toolbar, the Offset dialog and the
// About window, in the real main window over two screens. Dialogs are
// answered by the scripted dialogs; opened web pages are caught by a
// stand-in for the desktop's opener.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QToolButton>
#include <QToolTip>
#include <QtTest>
#include <functional>

#include "core/App.h"
#include "core/Module1.h"
#include "core/WebAddresses.h"
#include "core/kxMonitorSelector.h"
#include "link/ServerConnectionWindow.h"
#include "platform/Dialogs.h"
#include "support/FakeOpener.h"
#include "ui/About.h"
#include "ui/AboutMenuClass.h"
#include "ui/CustomOffsetWindow.h"
#include "ui/MainWindow.h"
#include "ui/MenuBar1.h"
#include "ui/kxComposerToolbar.h"

namespace {

// One expected entry of the menu bar, in the same order as walk produces its items.
struct TreeRow {
  const char* parent;  // the menu that holds it; "" for the bar
  const char* name;
  const char* text;
  const char* shortcut;  // as the toolkit writes it; "" for none
};

// The rows are in pre-order: each menu comes right before its items, and the HelpSocial submenu's
// items come before the rest of HelpMenu. A text of "-" marks a separator.
const TreeRow kTree[] = {
    {"", "FileMenu", "&File", ""},
    {"FileMenu", "OpenPreset", "Open Preset...", "Ctrl+O"},
    {"FileMenu", "SavePreset", "Save Preset...", "Ctrl+S"},
    {"FileMenu", "FileQuit", "&Quit", "Ctrl+Q"},
    {"", "EditMenu", "&Edit", ""},
    {"EditMenu", "EditCut", "Cu&t", "Ctrl+X"},
    {"EditMenu", "EditCopy", "&Copy", "Ctrl+C"},
    {"EditMenu", "EditPaste", "&Paste", "Ctrl+V"},
    {"EditMenu", "EditClear", "&Delete", ""},
    {"EditMenu", "UntitledMenu0", "-", ""},
    {"EditMenu", "EditSelectAll", "Select &All", "Ctrl+A"},
    {"", "Presentation", "Presentation", ""},
    {"Presentation", "PresentationClear", "Clear All Settings", ""},
    {"Presentation", "UntitledSeparator", "-", ""},
    {"Presentation", "PresentationEnableAudio", "Enable All Audio", ""},
    {"Presentation", "PresentationDisableAudio", "Disable All Audio", ""},
    {"Presentation", "UntitledSeparator0", "-", ""},
    {"Presentation", "PresentationStart", "Start Client", ""},
    {"", "HelpMenu", "Help", ""},
    {"HelpMenu", "QuickStartGuideMenu", "Online Documentation", ""},
    {"HelpMenu", "UntitledSeparator1", "-", ""},
    {"HelpMenu", "HelpSocial", "Social", ""},
    {"HelpSocial", "SocialPlenovaTwitter", "Plenova Twitter", ""},
    {"HelpSocial", "SocialPlenovaFacebook", "Plenova Facebook", ""},
    {"HelpSocial", "UntitledSeparator3", "-", ""},
    {"HelpSocial", "SocialFennickTwitter", "Fennick Twitter", ""},
    {"HelpSocial", "SocialFennickFacebook", "Fennick Facebook", ""},
    {"HelpMenu", "UntitledSeparator2", "-", ""},
    {"HelpMenu", "HomepageMenu", "Plenova Homepage", ""},
    {"HelpMenu", "SupportForumMenu", "Fennick Support Center", ""},
    {"HelpMenu", "UntitledSeparator4", "-", ""},
    {"HelpMenu", "HelpAboutPlenova", "About Plenova", ""},
};

// The bar's items as a user meets them: each menu, then what it holds.
void walk(const QString& parent, const QList<QAction*>& actions,
          QList<std::pair<QString, QAction*>>& out) {
  // Depth-first, parent before children: each item is appended before the items of its submenu,
  // tagged with the object name of the menu that holds it, or with an empty string for the bar's
  // own menus.
  for (QAction* a : actions) {
    out.append({parent, a});
    if (QMenu* sub = a->menu()) walk(sub->objectName(), sub->actions(), out);
  }
}

QAction* menuItem(const char* name) {
  QAction* item = MenuBar1::instance()->item(QLatin1String(name));
  // qFatal ends the whole test run, not just this function, so a misspelt name stops at once
  // instead of crashing on a null pointer later.
  if (!item) qFatal("no menu item %s", name);
  return item;
}

}  // namespace

class tst_menus : public QObject {
  Q_OBJECT

  QTemporaryDir support_;
  // Installed as the application's dialogs in initTestCase. shown records each dialog asked for,
  // and fileAnswers supplies the files the file dialogs return.
  std::shared_ptr<platform::ScriptedDialogs> dialogs_;
  // Records each address handed to the desktop; its exit code decides whether an open counts as
  // failed.
  FakeOpener opener_;

  MainWindow* window() { return MainWindow::instance(); }

  // Truncate replaces any settings left by an earlier row, so each webPages row sees only what it
  // writes itself.
  void writeSettings(const QByteArray& text) {
    QFile ini(support_.filePath("settings.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(text);
  }

  // Spanned, offsets set and enabled, a video and a poster on every tile,
  // sound off, another loop length.
  void arrangeEverything() {
    // A click, not setChecked, so VideoMode becomes 2 and the Offset group is enabled as for a
    // user.
    window()->RadioButton3()->click();
    window()->OffsetCheckbox()->setChecked(true);
    Module1::OffsetTop = 10;
    Module1::OffsetRight = 20;
    Module1::OffsetBottom = 30;
    Module1::OffsetLeft = 40;
    Module1::CustomDuration = 12.5;
    for (kxMonitorSelector* t : std::as_const(Module1::TheDisplayArray)) {
      // Only the stored reference matters to these tests, so the movie file is never created.
      t->SelectedMovie = platform::FileRef::fromAbsolutePath(support_.filePath("movie.mp4"));
      t->PosterImage = QImage(16, 9, QImage::Format_RGB32);
      t->Audio = false;
    }
  }

 private slots:
  void initTestCase() {
    // The About window shows the application version, which aboutWindow checks against this value.
    QCoreApplication::setApplicationVersion(QStringLiteral(PLENOVA_SHORT_VERSION));
    QVERIFY(support_.isValid());
    Module1::ResetToStartValues();
    // Settings, presets and the LastSettings file all live in the temporary directory, which is
    // removed when the test object goes away.
    Module1::SupportFiles = platform::FileRef::fromAbsolutePath(support_.path());
    dialogs_ = std::make_shared<platform::ScriptedDialogs>();
    // From here on every dialog goes to dialogs_ instead of to the screen.
    platform::Dialogs::install(dialogs_);
    // As at start-up: the menu bar first, then the display records and the window.
    QVERIFY(!MainWindow::exists());
    // The bar exists before InitializeRealMonitors builds the window, and the window must then
    // adopt this same instance as its child, as the next checks confirm.
    MenuBar1* bar = MenuBar1::instance();
    App::InitializeRealMonitors();
    QCOMPARE(Module1::InitialScreenCount, 2);
    QCOMPARE(window()->findChild<MenuBar1*>(), bar);
    QVERIFY(bar->isVisible());
    // Waits for the first tick so that every test starts on a laid-out window.
    QTRY_VERIFY(window()->OptionBarCanvas()->isVisible());
  }

  // Runs before each test function and each data row, so the dialog and address records count from
  // zero and the opener succeeds unless a test sets otherwise.
  void init() {
    dialogs_->shown.clear();
    opener_.clear();
    opener_.setExitCode(0);
  }

  void theMenuTree() {
    QList<std::pair<QString, QAction*>> items;
    walk(QString(), MenuBar1::instance()->actions(), items);
    // The counts are compared first, so a missing or extra item fails here and not as a confusing
    // mismatch at some shifted row.
    QCOMPARE(items.size(), int(std::size(kTree)));
    for (qsizetype i = 0; i < items.size(); ++i) {
      const TreeRow& row = kTree[i];
      const auto& [parent, item] = items[i];
      QCOMPARE(item->objectName(), QLatin1String(row.name));
      QCOMPARE(parent, QLatin1String(row.parent));
      const bool separator = QByteArray(row.text) == "-";
      QCOMPARE(item->isSeparator(), separator);
      // A separator is a plain line: no "-" drawn at its left.
      QCOMPARE(item->text(), separator ? QString() : QLatin1String(row.text));
      // An empty shortcut string gives an empty QKeySequence, so items with no shortcut must have
      // none.
      QCOMPARE(item->shortcut(), QKeySequence(QLatin1String(row.shortcut)));
      QVERIFY(item->isEnabled());
    }
    QCOMPARE(menuItem("FileQuit")->menuRole(), QAction::QuitRole);
    // This item is its own action class rather than a plain QAction.
    QVERIFY(qobject_cast<AboutMenuClass*>(menuItem("HelpAboutPlenova")));
  }

  void unboundItemsHaveNoHandler_data() {
    QTest::addColumn<QString>("name");
    // A quit-role item, edit items, the About action, a submenu, a separator and a top-level menu:
    // MenuCommand returns false for each of these names.
    for (const char* name : {"FileQuit", "EditCut", "EditSelectAll", "HelpAboutPlenova",
                             "HelpSocial", "UntitledSeparator", "FileMenu"})
      QTest::newRow(name) << QString::fromLatin1(name);
  }
  void unboundItemsHaveNoHandler() {
    QFETCH(QString, name);
    QVERIFY(!window()->MenuCommand(name));
  }

  void clearAllSettingsFromSpannedWithOffsets() {
    arrangeEverything();
    QVERIFY(window()->GroupBox2()->isEnabled());
    // Clearing must undo every part of arrangeEverything: the mode, the Offset checkbox, the four
    // offsets, the loop length and each tile's movie, poster and sound.
    menuItem("PresentationClear")->trigger();
    QCOMPARE(Module1::VideoMode, 0);
    QVERIFY(window()->RadioButton1()->isChecked());
    QVERIFY(!window()->RadioButton3()->isChecked());
    QVERIFY(!window()->GroupBox2()->isEnabled());
    QVERIFY(!window()->OffsetCheckbox()->isChecked());
    QCOMPARE((QList<int>{Module1::OffsetTop, Module1::OffsetRight, Module1::OffsetBottom,
                         Module1::OffsetLeft}),
             (QList<int>{0, 0, 0, 0}));
    QCOMPARE(Module1::CustomDuration, 60.0);
    for (kxMonitorSelector* t : std::as_const(Module1::TheDisplayArray)) {
      QVERIFY(t->SelectedMovie.isNone());
      QVERIFY(t->PosterImage.isNull());
      QVERIFY(t->Audio);
    }
    // The tiles keep their places and numbers.
    QCOMPARE(Module1::TheDisplayArray.size(), 2);
    QCOMPARE(Module1::TheDisplayArray[1]->DisplayNumber, 1);
    QVERIFY(dialogs_->shown.isEmpty());
    // A preset saved right afterwards holds the cleared arrangement.
    const QString preset = support_.filePath("cleared.pnv");
    // The scripted save dialog answers with this path, so SavePreset writes there without a real
    // dialog.
    dialogs_->fileAnswers = {platform::FileRef::fromAbsolutePath(preset)};
    menuItem("SavePreset")->trigger();
    QFile file(preset);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The first line holds VideoMode, a flag, the top, right, bottom and left offsets, another
    // flag and the 60.0 loop length. Then comes one line per tile: NIL for no movie, then its
    // sound flag. The spanned preset loaded later shows the sixth field becoming OffsetLeft.
    QCOMPARE(file.readAll(), QByteArray("0\tFALSE\t0\t0\t0\t0\tFALSE\t60.0\n"
                                        "NIL\tTRUE\n"
                                        "NIL\tTRUE\n"));
    // True means MenuCommand handled the name. Running the clear a second time here changes
    // nothing.
    QVERIFY(window()->MenuCommand(QStringLiteral("PresentationClear")));
  }

  // The sound flag shows as the check mark of a tile's "Audio" item.
  static bool audioChecked(kxMonitorSelector* tile) {
    // ContextualMenu builds a new menu on each call and hands it to the caller, and the unique_ptr
    // deletes it here.
    const std::unique_ptr<QMenu> menu = tile->ContextualMenu();
    for (QAction* item : menu->actions())
      if (item->text() == QLatin1String("Audio")) return item->isChecked();
    // qFatal stops the run, so falling off the end of this bool function never happens.
    qFatal("no Audio item");
  }

  void audioCommandsSetEveryTile() {
    // In every mode, also on tiles whose flag does not count there.
    window()->RadioButton2()->click();
    // Tile 0 is already off, so "disable" must leave it off rather than toggle it.
    Module1::TheDisplayArray[0]->Audio = false;
    menuItem("PresentationDisableAudio")->trigger();
    for (kxMonitorSelector* t : std::as_const(Module1::TheDisplayArray)) QVERIFY(!t->Audio);
    QCOMPARE(Module1::VideoMode, 1);  // the mode stays
    window()->RadioButton1()->click();
    // After switching to mode 0, the flags are read through each tile's Audio check mark, as the
    // operator sees them.
    for (kxMonitorSelector* t : std::as_const(Module1::TheDisplayArray)) QVERIFY(!audioChecked(t));
    menuItem("PresentationEnableAudio")->trigger();
    for (kxMonitorSelector* t : std::as_const(Module1::TheDisplayArray)) QVERIFY(audioChecked(t));
    QCOMPARE(Module1::VideoMode, 0);
    QVERIFY(window()->MenuCommand(QStringLiteral("PresentationDisableAudio")));
    QVERIFY(window()->MenuCommand(QStringLiteral("PresentationEnableAudio")));
  }

  void webPages_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("page");
    QTest::newRow("documentation") << "QuickStartGuideMenu" << int(WebPage::Documentation);
    QTest::newRow("plenova twitter") << "SocialPlenovaTwitter" << int(WebPage::PlenovaTwitter);
    QTest::newRow("plenova facebook") << "SocialPlenovaFacebook" << int(WebPage::PlenovaFacebook);
    QTest::newRow("fennick twitter") << "SocialFennickTwitter" << int(WebPage::FennickTwitter);
    QTest::newRow("fennick facebook") << "SocialFennickFacebook" << int(WebPage::FennickFacebook);
    QTest::newRow("homepage") << "HomepageMenu" << int(WebPage::Homepage);
    QTest::newRow("support") << "SupportForumMenu" << int(WebPage::Support);
  }
  void webPages() {
    QFETCH(QString, item);
    QFETCH(int, page);
    const auto which = static_cast<WebPage>(page);
    // Unconfigured: an address that never resolves.
    QFile::remove(support_.filePath("settings.ini"));
    MenuBar1::instance()->item(item)->trigger();
    // QTRY, because the address may reach the opener only after trigger returns.
    QTRY_COMPARE(opener_.opened().size(), 1);
    // .invalid is a reserved top-level domain, so a default address can never open a real site.
    QVERIFY(QUrl(opener_.opened().last()).host().endsWith(QLatin1String(".invalid")));
    QCOMPARE(opener_.opened().last(), WebAddresses::DefaultAddress(which));
    // Configured in the settings file.
    const QString address = QStringLiteral("https://example.test/") + item;
    // Writes one key under a [web] group, named after the part of Key(which) that follows its
    // first '/', with an address unique to this item.
    writeSettings("[web]\n" + WebAddresses::Key(which).section('/', 1).toUtf8() + "=" +
                  address.toUtf8() + "\n");
    QVERIFY(window()->MenuCommand(item));
    QTRY_COMPARE(opener_.opened().size(), 2);
    QCOMPARE(opener_.opened().last(), address);
    // A desktop that cannot open it: the operator is told the address, which
    // is all there is to go on.
    opener_.setExitCode(1);
    QVERIFY(window()->MenuCommand(item));
    QTRY_COMPARE(dialogs_->shown.size(), 1);
    QCOMPARE(opener_.opened().size(), 3);
    QCOMPARE(dialogs_->shown[0].kind, platform::ScriptedDialogs::Shown::Kind::MessageBox);
    QVERIFY2(dialogs_->shown[0].text.contains(address), qPrintable(dialogs_->shown[0].text));
    // Gives the earlier, successful opens time to show a late message; none may appear.
    QTest::qWait(200);
    QCOMPARE(dialogs_->shown.size(), 1);  // the pages that did open said nothing
    // Removed again so the next row starts unconfigured.
    QFile::remove(support_.filePath("settings.ini"));
  }

  void theToolbarItems() {
    kxComposerToolbar* toolbar = window()->kxComposerToolbar1();
    QVERIFY(toolbar && toolbar->isVisible());
    const QList<QAction*> items = toolbar->actions();
    // Expected order: the two preset buttons, the ToolItem2 flexible space, then kxPlay.
    QCOMPARE(items.size(), 4);
    const QStringList names{"OpenPreset", "SavePreset", "ToolItem2", "kxPlay"};
    const QStringList captions{" Open Preset... ", " Save Preset... ", "Untitled",
                               " Start Client "};
    for (int i = 0; i < 4; ++i) {
      QCOMPARE(items[i]->objectName(), names[i]);
      QCOMPARE(items[i]->text(), captions[i]);
      QVERIFY(items[i]->isEnabled());
      // Every item but the space is a button, and only buttons have icons.
      const bool button = names[i] != "ToolItem2";
      QCOMPARE(kxComposerToolbar::StyleOf(items[i]),
               button ? kxComposerToolbar::ItemStyle::Button
                      : kxComposerToolbar::ItemStyle::FlexibleSpace);
      QCOMPARE(!items[i]->icon().isNull(), button);
      if (!button) continue;
      // What the operator reads and clicks: the button keeps the spaces and
      // can be found by its item's name.
      auto* shown = toolbar->findChild<QToolButton*>(names[i]);
      QVERIFY(shown && shown->isVisible());
      QCOMPARE(shown->text(), captions[i]);
      // No help tag, so no tooltip (not the caption once more).
      QToolTip::hideText();
      QHelpEvent hover(QEvent::ToolTip, shown->rect().center(),
                       shown->mapToGlobal(shown->rect().center()));
      QCoreApplication::sendEvent(shown, &hover);
      QVERIFY2(!QToolTip::isVisible(), qPrintable(QToolTip::text()));
    }
    QCOMPARE(toolbar->OpenPreset, items[0]);
    QCOMPARE(toolbar->kxPlay, items[3]);
    // The flexible space pushes Start Client to the far end of the window.
    auto* play = toolbar->findChild<QToolButton*>("kxPlay");
    // kxPlay's right edge lies within 20 pixels of the window's right edge, which only the space's
    // stretching can give.
    QVERIFY(play->mapTo(window(), QPoint(play->width(), 0)).x() > window()->width() - 20);
  }

  void startClientFromToolbarAndMenu_data() {
    QTest::addColumn<int>("way");  // 0 toolbar click, 1 menu item, 2 its handler
    QTest::newRow("toolbar") << 0;
    QTest::newRow("menu") << 1;
    QTest::newRow("handler") << 2;
  }
  void startClientFromToolbarAndMenu() {
    QFETCH(int, way);
    // Every row must start with no sheet. The previous row's close below ensures that.
    QVERIFY(!Module1::TheServerConnectionWindow);
    if (way == 0) {
      QTest::mouseClick(window()->kxComposerToolbar1()->findChild<QToolButton*>("kxPlay"),
                        Qt::LeftButton);
    } else if (way == 1) {
      menuItem("PresentationStart")->trigger();
    } else {
      QVERIFY(window()->MenuCommand(QStringLiteral("PresentationStart")));  // handled
    }
    QPointer<ServerConnectionWindow> sheet = Module1::TheServerConnectionWindow;
    QVERIFY(sheet && sheet->isVisible());
    QCOMPARE(sheet->parentWidget(), window());
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    // PushButton2 closes the sheet, and QTRY waits until it is destroyed.
    sheet->PushButton2()->click();
    QTRY_VERIFY(!sheet);
  }

  // The toolbar's preset items and the File menu's (also by their shortcuts)
  // show the same dialog over the main window; a preset chosen there loads.
  void presetDialogsFromToolbarMenuAndKeys() {
    const QString preset = support_.filePath("spanned.pnv");
    QFile file(preset);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A spanned preset with offsets 1, 2, 3 and 4, the first tile's sound on and the second's off.
    file.write("2\tTRUE\t1\t2\t3\t4\tFALSE\t60.0\nNIL\tTRUE\nNIL\tFALSE\n");
    file.close();
    // Key clicks work through the active window, so Ctrl+O and Ctrl+S need it active.
    window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window()));
    kxComposerToolbar* toolbar = window()->kxComposerToolbar1();
    using Kind = platform::ScriptedDialogs::Shown::Kind;
    struct Way {
      const char* what;
      std::function<void()> act;
      Kind kind;
    };
    const Way ways[] = {
        {"toolbar open",
         [&] { QTest::mouseClick(toolbar->findChild<QToolButton*>("OpenPreset"), Qt::LeftButton); },
         Kind::OpenFile},
        {"menu open", [] { menuItem("OpenPreset")->trigger(); }, Kind::OpenFile},
        {"Ctrl+O", [this] { QTest::keyClick(window(), Qt::Key_O, Qt::ControlModifier); },
         Kind::OpenFile},
        {"toolbar save",
         [&] { QTest::mouseClick(toolbar->findChild<QToolButton*>("SavePreset"), Qt::LeftButton); },
         Kind::SaveFile},
        {"menu save", [] { menuItem("SavePreset")->trigger(); }, Kind::SaveFile},
        {"Ctrl+S", [this] { QTest::keyClick(window(), Qt::Key_S, Qt::ControlModifier); },
         Kind::SaveFile},
    };
    for (const Way& way : ways) {
      dialogs_->shown.clear();
      way.act();
      // Each of the six ways must show exactly one dialog, of the expected kind, as a sheet of the
      // main window with the matching title.
      QVERIFY2(dialogs_->shown.size() == 1, way.what);
      QVERIFY2(dialogs_->shown[0].kind == way.kind, way.what);
      QCOMPARE(dialogs_->shown[0].file.sheetOf, window());
      QCOMPARE(dialogs_->shown[0].file.title, way.kind == Kind::OpenFile
                                                  ? QStringLiteral("Open Preset")
                                                  : QStringLiteral("Save Preset"));
    }
    // Both names are handled by MenuCommand, unlike the items in unboundItemsHaveNoHandler.
    for (const char* name : {"OpenPreset", "SavePreset"})
      QVERIFY(window()->MenuCommand(QLatin1String(name)));  // handled
    // This time the open dialog answers with the preset, so triggering the toolbar action loads
    // it.
    dialogs_->fileAnswers = {platform::FileRef::fromAbsolutePath(preset)};
    toolbar->OpenPreset->trigger();
    QCOMPARE(Module1::VideoMode, 2);
    QVERIFY(window()->RadioButton3()->isChecked());
    QCOMPARE(Module1::OffsetLeft, 4);
    QVERIFY(!Module1::TheDisplayArray[1]->Audio);
    // Clears the loaded preset so later tests start from the start values.
    menuItem("PresentationClear")->trigger();
  }

  void theSpaceItemDoesNothing() {
    arrangeEverything();
    // Triggering the flexible space must open no sheet, show no dialog and change nothing set by
    // arrangeEverything.
    window()->kxComposerToolbar1()->ToolItem2->trigger();
    QVERIFY(!Module1::TheServerConnectionWindow);
    QVERIFY(dialogs_->shown.isEmpty());
    QCOMPARE(Module1::VideoMode, 2);
    QCOMPARE(Module1::OffsetLeft, 40);
    menuItem("PresentationClear")->trigger();
  }

  void offsetDialogOk() {
    window()->RadioButton3()->click();
    Module1::OffsetTop = 1;
    Module1::OffsetRight = 22;
    Module1::OffsetBottom = 333;
    // A different number of digits in each field, so a mix-up of the field order shows.
    Module1::OffsetLeft = 4444;
    window()->PushButton1()->click();
    QVERIFY(CustomOffsetWindow::exists());
    CustomOffsetWindow* d = CustomOffsetWindow::instance();
    QVERIFY(d->isVisible());
    QCOMPARE(d->parentWidget(), window());
    QCOMPARE(d->windowModality(), Qt::WindowModal);
    QCOMPARE(d->windowTitle(), QStringLiteral("Offset"));
    QCOMPARE(d->size(), QSize(400, 268));
    QCOMPARE((QStringList{d->txtTop()->text(), d->txtRight()->text(), d->txtBottom()->text(),
                          d->txtLeft()->text()}),
             (QStringList{"1", "22", "333", "4444"}));
    // The cursor sits after the last digit: 4 for "4444".
    QCOMPARE(d->txtLeft()->cursorPosition(), 4);  // after the last digit
    // Typing: digits only, five at most; an emptied field stores 0.
    d->txtTop()->clear();
    // The letter and the minus sign are rejected, and digits are accepted up to five, so 1, 2, 3,
    // 4 and 5 stay and 6 and 7 are dropped.
    QTest::keyClicks(d->txtTop(), "12a3-4567");
    QCOMPARE(d->txtTop()->text(), QStringLiteral("12345"));
    d->txtRight()->clear();
    d->txtBottom()->setText(QStringLiteral("99999"));
    // The dialog goes away after OK, and the guard nulls itself once it is destroyed.
    QPointer<CustomOffsetWindow> guard(d);
    QVERIFY(!window()->OffsetCheckbox()->isChecked());
    d->PushButton1()->click();
    QTRY_VERIFY(!guard);
    QCOMPARE((QList<int>{Module1::OffsetTop, Module1::OffsetRight, Module1::OffsetBottom,
                         Module1::OffsetLeft}),
             (QList<int>{12345, 0, 99999, 4444}));
    // OK also switches the Offset checkbox on.
    QVERIFY(window()->OffsetCheckbox()->isChecked());
  }

  void offsetDialogOkWithNothingChangedStillEnables() {
    // Cleared first, so every offset is 0 and the checkbox is off.
    menuItem("PresentationClear")->trigger();
    window()->RadioButton3()->click();
    window()->PushButton1()->click();
    CustomOffsetWindow* d = CustomOffsetWindow::instance();
    // What Clear All Settings left shows in the fields.
    QCOMPARE(d->txtTop()->text(), QStringLiteral("0"));
    d->PushButton1()->click();
    // OK switches the checkbox on even though no field changed.
    QVERIFY(window()->OffsetCheckbox()->isChecked());
    QCOMPARE(
        Module1::OffsetTop + Module1::OffsetRight + Module1::OffsetBottom + Module1::OffsetLeft, 0);
  }

  void offsetDialogCancelKeepsEverything() {
    // Off at the start, so it can be seen that Cancel does not switch it on.
    window()->OffsetCheckbox()->setChecked(false);
    Module1::OffsetTop = 7;
    window()->PushButton1()->click();
    QPointer<CustomOffsetWindow> d = CustomOffsetWindow::instance();
    d->txtTop()->setText(QStringLiteral("500"));
    d->txtLeft()->clear();
    // Cancel discards both the typed 500 and the emptied left field.
    d->PushButton2()->click();
    QTRY_VERIFY(!d);
    QCOMPARE(Module1::OffsetTop, 7);
    QVERIFY(!window()->OffsetCheckbox()->isChecked());
    window()->PushButton1()->click();
    d = CustomOffsetWindow::instance();
    // Reopening shows the stored value, not what was typed before Cancel.
    QCOMPARE(d->txtTop()->text(), QStringLiteral("7"));  // the old value again
    d->PushButton2()->click();
    QTRY_VERIFY(!d);
  }

  // An offset wider than five digits comes only from a preset: "OK" keeps it
  // rather than storing the first five digits.
  void offsetDialogKeepsAWideOffsetFromAPreset() {
    // Six digits, one more than typing allows.
    Module1::OffsetRight = 123456;
    window()->PushButton1()->click();
    QPointer<CustomOffsetWindow> d = CustomOffsetWindow::instance();
    QCOMPARE(d->txtRight()->text(), QStringLiteral("123456"));
    d->PushButton1()->click();
    QTRY_VERIFY(!d);
    QCOMPARE(Module1::OffsetRight, 123456);
    menuItem("PresentationClear")->trigger();
  }

  // The Edit items work on the focused text field, and only there.
  void editItemsActOnTheFocusedField() {
    window()->RadioButton3()->click();
    Module1::OffsetBottom = 2468;
    window()->PushButton1()->click();
    QPointer<CustomOffsetWindow> d = CustomOffsetWindow::instance();
    // The dialog is made the active window so that setFocus below takes effect.
    QApplication::setActiveWindow(d);
    d->txtBottom()->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), d->txtBottom());
    menuItem("EditSelectAll")->trigger();
    QCOMPARE(d->txtBottom()->selectedText(), QStringLiteral("2468"));
    // Cut puts "2468" on the clipboard, and the paste below reads it back.
    menuItem("EditCut")->trigger();
    QCOMPARE(d->txtBottom()->text(), QString());
    d->txtTop()->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), d->txtTop());
    d->txtTop()->clear();
    menuItem("EditPaste")->trigger();
    QCOMPARE(d->txtTop()->text(), QStringLiteral("2468"));
    // Cancel, so the edits are not stored and OffsetBottom stays 2468 for the check below.
    d->PushButton2()->click();
    QTRY_VERIFY(!d);
    // Without a text field in focus nothing happens.
    window()->RadioButton1()->setFocus();
    for (const char* name : {"EditSelectAll", "EditCut", "EditPaste", "EditClear"})
      menuItem(name)->trigger();
    QCOMPARE(Module1::OffsetBottom, 2468);
    menuItem("PresentationClear")->trigger();
  }

  void aboutWindow() {
    menuItem("HelpAboutPlenova")->trigger();
    QVERIFY(About::exists());
    QPointer<About> about = About::instance();
    QVERIFY(about->isVisible());
    QCOMPARE(about->parentWidget(), window());
    QCOMPARE(about->windowModality(), Qt::WindowModal);
    QCOMPARE(about->windowTitle(), QStringLiteral("About Plenova"));
    QCOMPARE(about->StaticText2()->text(),
             QStringLiteral("Plenova Client ") + QStringLiteral(PLENOVA_SHORT_VERSION));
    QVERIFY(!about->StaticText3()->text().isEmpty());
    QVERIFY(!about->StaticText4()->text().isEmpty());
    QCOMPARE(about->PushButton1()->text(), QStringLiteral("Done"));
    // Every text is shown whole at the window's size.
    for (QLabel* label : about->findChildren<QLabel*>()) {
      const QFontMetrics metrics = label->fontMetrics();
      // Each label's text must fit within its contents rectangle in both width and height.
      QVERIFY2(metrics.horizontalAdvance(label->text()) <= label->contentsRect().width(),
               qPrintable(label->text()));
      QVERIFY(metrics.height() <= label->contentsRect().height());
    }
    const int buttonMargin = about->style()->pixelMetric(QStyle::PM_ButtonMargin);
    // "Done" plus the style's button margin on each side must fit within the button's width.
    QVERIFY(about->PushButton1()->fontMetrics().horizontalAdvance("Done") + 2 * buttonMargin <=
            about->PushButton1()->width());
    // Centred on display 0 (1920 x 1080).
    QCOMPARE(about->pos(), QPoint(810, 433));
    about->PushButton1()->click();
    QTRY_VERIFY(!about);
    // The next one is a new window with the version set again.
    QCoreApplication::setApplicationVersion(QStringLiteral("2.5"));
    menuItem("HelpAboutPlenova")->trigger();
    about = About::instance();
    QCOMPARE(about->StaticText2()->text(), QStringLiteral("Plenova Client 2.5"));
    about->PushButton1()->click();
    QTRY_VERIFY(!about);
    QCoreApplication::setApplicationVersion(QStringLiteral(PLENOVA_SHORT_VERSION));
  }

  // Last: it ends the application's event loop.
  void ctrlQQuits() {
    // With this off, exec returns only through the main window's own quit path or through the
    // watchdog.
    QGuiApplication::setQuitOnLastWindowClosed(false);  // the window's own close quits
    window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window()));
    QTimer::singleShot(0, window(),
                       [this] { QTest::keyClick(window(), Qt::Key_Q, Qt::ControlModifier); });
    QTimer::singleShot(10000, [] { QCoreApplication::exit(2); });  // it did not quit
    // Mode 1, so the saved arrangement can be told apart from the cleared one.
    window()->RadioButton2()->click();
    // There is no LastSettings file before quitting, so the file read below can only come from the
    // quit.
    QVERIFY(!QFile::exists(support_.filePath("LastSettings")));
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!window()->isVisible());
    // The main window saved the arrangement on its way out.
    QFile lastSettings(support_.filePath("LastSettings"));
    QVERIFY(lastSettings.open(QIODevice::ReadOnly));
    // The first field is mode 1 from the click above, and the Offset flag is off after the last
    // Clear All Settings.
    QVERIFY(lastSettings.readLine().startsWith("1\tFALSE\t"));
  }
};

QTEST_MAIN(tst_menus)
#include "tst_menus.moc"
