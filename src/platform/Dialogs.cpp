#include "platform/Dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "platform/FileTypes.h"
#include "platform/Screens.h"

namespace platform {

QString FileDialogSpec::nameFilter() const {
  const QString patterns = FileTypeRegistry::nameFilters(filter).join(QLatin1Char(' '));
  if (patterns.isEmpty() || filterName.isEmpty()) return patterns;
  return QStringLiteral("%1 (%2)").arg(filterName, patterns);
}

namespace {

// A box shown on its own stands centred on display 0, like every other window
// of the program that is not attached to one, rather than on whichever
// display holds the pointer (the toolkit's choice).
class MessageBox final : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);  // settles the box's size and the toolkit's place
    if (parentWidget()) return;
    QRect place(QPoint(), size());
    place.moveCenter(Screens::toWindowSystem(Screens::rect(0)).center());
    move(place.topLeft());
  }
};

// The toolkit's dialogs. A dialog given a window is window-modal over it (the
// nearest thing to a sheet); one without a window is application-modal.
class ToolkitDialogs final : public Dialogs {
 public:
  void messageBox(const QString& text) override {
    MessageBox box;
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
  }

  DialogButton messageDialog(const MessageDialogSpec& spec) override {
    MessageBox box(spec.sheetOf);
    box.setIcon(spec.icon == 1 ? QMessageBox::Warning : QMessageBox::NoIcon);
    box.setText(spec.message);
    box.setInformativeText(spec.explanation);
    QAbstractButton* action = box.addButton(spec.actionButton, QMessageBox::AcceptRole);
    QAbstractButton* cancel = spec.cancelButton.isEmpty()
                                  ? nullptr
                                  : box.addButton(spec.cancelButton, QMessageBox::RejectRole);
    QAbstractButton* alternate =
        spec.alternateButton.isEmpty()
            ? nullptr
            : box.addButton(spec.alternateButton, QMessageBox::DestructiveRole);
    box.setDefaultButton(static_cast<QPushButton*>(action));
    box.setEscapeButton(cancel ? cancel : action);
    box.setWindowModality(spec.sheetOf ? Qt::WindowModal : Qt::ApplicationModal);
    box.exec();
    const QAbstractButton* clicked = box.clickedButton();
    if (clicked && clicked == alternate) return DialogButton::Alternate;
    if (clicked && clicked == cancel) return DialogButton::Cancel;
    if (!clicked && cancel) return DialogButton::Cancel;
    return DialogButton::Action;
  }

  FileRef openFile(const FileDialogSpec& spec) override {
    return showFileDialog(spec, QFileDialog::AcceptOpen);
  }

  FileRef saveFile(const FileDialogSpec& spec) override {
    return showFileDialog(spec, QFileDialog::AcceptSave);
  }

 private:
  static FileRef showFileDialog(const FileDialogSpec& spec, QFileDialog::AcceptMode mode) {
    QFileDialog dialog(spec.sheetOf, spec.title);
    // The toolkit's own dialog: it shows the prompt and honours the modality
    // the same way on every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                       : QFileDialog::AnyFile);
    if (!spec.prompt.isEmpty()) dialog.setLabelText(QFileDialog::FileName, spec.prompt);
    // A folder that is not there would leave the dialog in the program's
    // working directory, which means nothing to the operator.
    const bool startExists = !spec.initialFolder.isNone() && spec.initialFolder.isFolder();
    dialog.setDirectory(startExists ? spec.initialFolder.absolutePath() : QDir::homePath());
    const QString nameFilter = spec.nameFilter();
    if (!nameFilter.isEmpty()) dialog.setNameFilter(nameFilter);
    if (mode == QFileDialog::AcceptSave) dialog.setDefaultSuffix(spec.defaultSuffix);
    // After the filter: applying a filter in a save dialog rewrites the
    // extension of the name shown.
    if (!spec.suggestedName.isEmpty()) dialog.selectFile(spec.suggestedName);
    dialog.setWindowModality(spec.sheetOf ? Qt::WindowModal : Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted) return FileRef();
    return FileRef::fromAbsolutePath(dialog.selectedFiles().value(0));
  }
};

std::shared_ptr<Dialogs>& installed() {
  static std::shared_ptr<Dialogs> dialogs;
  return dialogs;
}

}  // namespace

Dialogs& Dialogs::current() {
  static ToolkitDialogs toolkit;
  if (installed()) return *installed();
  return toolkit;
}

void Dialogs::install(std::shared_ptr<Dialogs> dialogs) {
  installed() = std::move(dialogs);
}

}  // namespace platform
