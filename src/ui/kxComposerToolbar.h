// The main window's toolbar: Open Preset, Save Preset, a flexible space, and
// Start Client. It only builds its items; a click is reported with the item
// (actionTriggered), and the main window tells the items apart by name.
// Event-loop thread only.
#pragma once

#include <QToolBar>

class QAction;

class kxComposerToolbar : public QToolBar {
  Q_OBJECT
 public:
  // How an item looks: a button with icon and caption, or an empty space
  // that takes the width left over (it pushes Start Client to the far end).
  enum class ItemStyle { Button = 0, FlexibleSpace = 6 };

  explicit kxComposerToolbar(QWidget* parent = nullptr);

  QAction* OpenPreset = nullptr;
  QAction* SavePreset = nullptr;
  QAction* ToolItem2 = nullptr;
  QAction* kxPlay = nullptr;

  static ItemStyle StyleOf(const QAction* item);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Constructor();
  QAction* AddItem(const char* name, ItemStyle style, const QString& caption, const QImage& icon);
};
