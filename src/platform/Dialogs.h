// Modal message boxes, message dialogs and file dialogs behind one interface,
// with a scripted implementation so that no test ever waits on a dialog.
// Event-loop thread only.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

#include "platform/FileRef.h"

class QWidget;

namespace platform {

struct MessageDialogSpec {
  int icon = 0;  // 1: caution
  QString message;
  QString explanation;
  QString actionButton = QStringLiteral("OK");
  QString cancelButton;        // empty: not shown
  QString alternateButton;     // empty: not shown
  QWidget* sheetOf = nullptr;  // window-modal over this window; null: on its own
};

enum class DialogButton { Action, Cancel, Alternate };

struct FileDialogSpec {
  QString title;
  QString prompt;
  FileRef initialFolder;  // one that is not an existing folder: the home folder
  QString suggestedName;
  QString filter;         // a file-type filter text such as "video/mp4;video/mpeg;"
  QString filterName;     // what the desktop calls the filter's files: "Video files"
  QString defaultSuffix;  // save: added to a name typed without extension ("pnv")
  QWidget* sheetOf = nullptr;

  // The filter as the toolkit's dialog lists it: "Video files (*.mp4 *.mov)".
  QString nameFilter() const;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void messageBox(const QString& text) = 0;
  virtual DialogButton messageDialog(const MessageDialogSpec& spec) = 0;
  virtual FileRef openFile(const FileDialogSpec& spec) = 0;  // none: cancelled
  virtual FileRef saveFile(const FileDialogSpec& spec) = 0;  // none: cancelled

  // The dialogs the program uses: the toolkit's unless a test installs others.
  static Dialogs& current();
  static void install(std::shared_ptr<Dialogs> dialogs);  // null restores the toolkit's
};

// Records every dialog and answers from queues (defaults: Action, none).
class ScriptedDialogs final : public Dialogs {
 public:
  struct Shown {
    enum class Kind { MessageBox, MessageDialog, OpenFile, SaveFile } kind;
    QString text;  // the message box's text, else empty
    MessageDialogSpec message;
    FileDialogSpec file;
  };
  void messageBox(const QString& text) override;
  DialogButton messageDialog(const MessageDialogSpec& spec) override;
  FileRef openFile(const FileDialogSpec& spec) override;
  FileRef saveFile(const FileDialogSpec& spec) override;

  QList<Shown> shown;
  QList<DialogButton> buttonAnswers;
  QList<FileRef> fileAnswers;
};

}  // namespace platform
