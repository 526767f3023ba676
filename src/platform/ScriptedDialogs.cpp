/*
 * Records each dialog request in shown, in call order, and answers from queued lists. Once a queue
 * is empty, button answers default to Action and file answers to an empty FileRef. openFile and
 * saveFile both take from the one fileAnswers queue.
 */
#include "platform/Dialogs.h"

namespace platform {

void ScriptedDialogs::messageBox(const QString& text) {
  Shown entry{Shown::Kind::MessageBox, text, {}, {}};
  shown.append(entry);
}

DialogButton ScriptedDialogs::messageDialog(const MessageDialogSpec& spec) {
  shown.append({Shown::Kind::MessageDialog, QString(), spec, {}});
  return buttonAnswers.isEmpty() ? DialogButton::Action : buttonAnswers.takeFirst();
}

FileRef ScriptedDialogs::openFile(const FileDialogSpec& spec) {
  shown.append({Shown::Kind::OpenFile, QString(), {}, spec});
  return fileAnswers.isEmpty() ? FileRef() : fileAnswers.takeFirst();
}

FileRef ScriptedDialogs::saveFile(const FileDialogSpec& spec) {
  shown.append({Shown::Kind::SaveFile, QString(), {}, spec});
  return fileAnswers.isEmpty() ? FileRef() : fileAnswers.takeFirst();
}

}  // namespace platform
