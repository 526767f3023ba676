// Dialogs: the scripted ones record and answer; the toolkit's ones show what
// they are given and report the button or file the operator chose.
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "platform/Dialogs.h"
#include "platform/FileTypes.h"
#include "platform/Screens.h"

using platform::DialogButton;
using platform::Dialogs;
using platform::FileRef;
using platform::Screens;
using platform::ScriptedDialogs;

namespace {
// Acts on the next modal dialog once it is up (the dialog's exec() blocks).
void whenModal(std::function<void(QWidget*)> act) {
  // The timer is parented to the application object, so it outlives this function. It polls every
  // 10 ms because the caller's next step is a blocking exec(), and only that dialog's own event
  // loop fires the timer.
  auto* poll = new QTimer(qApp);
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
    if (QWidget* dialog = QApplication::activeModalWidget()) {
      // Stopping before act() runs means each whenModal call acts on exactly one dialog, even if
      // act() spins events or the dialog stays up while it works.
      poll->stop();
      // deleteLater rather than delete: the timer is still emitting timeout, and this slot's
      // captured copy of act must stay alive until the call below returns.
      poll->deleteLater();
      act(dialog);
    }
  });
  poll->start();
}
}  // namespace

// Each private slot is one test. A slot with a _data twin runs once per row of that table.
class DialogsTest : public QObject {
  Q_OBJECT

 private slots:
  // An empty answer queue makes messageDialog return Action and the file dialogs return none. A
  // queued answer is consumed by the next matching call.
  void scriptedRecordsAndAnswers() {
    auto scripted = std::make_shared<ScriptedDialogs>();
    // install replaces what current() returns. install(nullptr) at the end leaves a non-scripted
    // implementation in place, as the final check asserts.
    Dialogs::install(scripted);
    QCOMPARE(&Dialogs::current(), scripted.get());
    Dialogs::current().messageBox("Only one instance of Plenova can run at a time.");
    platform::MessageDialogSpec message;
    message.icon = 1;
    message.message = "Unable to read video data.";
    QCOMPARE(Dialogs::current().messageDialog(message), DialogButton::Action);
    // Queued after the first messageDialog, so only the second call sees Alternate.
    scripted->buttonAnswers << DialogButton::Alternate;
    QCOMPARE(Dialogs::current().messageDialog(message), DialogButton::Alternate);
    platform::FileDialogSpec open;
    open.title = "Open Video";
    QVERIFY(Dialogs::current().openFile(open).isNone());
    // fileAnswers serves saveFile as well as openFile.
    scripted->fileAnswers << FileRef::fromAbsolutePath("/x/wall.pnv");
    QCOMPARE(Dialogs::current().saveFile(open).absolutePath(), QString("/x/wall.pnv"));

    // Five records, one per call and in call order. shown[2] is the second message dialog, which
    // repeats shown[1] and so goes unchecked.
    QCOMPARE(scripted->shown.size(), 5);
    QCOMPARE(scripted->shown[0].kind, ScriptedDialogs::Shown::Kind::MessageBox);
    QCOMPARE(scripted->shown[0].text, QString("Only one instance of Plenova can run at a time."));
    QCOMPARE(scripted->shown[1].kind, ScriptedDialogs::Shown::Kind::MessageDialog);
    QCOMPARE(scripted->shown[1].message.message, QString("Unable to read video data."));
    QCOMPARE(scripted->shown[3].kind, ScriptedDialogs::Shown::Kind::OpenFile);
    QCOMPARE(scripted->shown[3].file.title, QString("Open Video"));
    QCOMPARE(scripted->shown[4].kind, ScriptedDialogs::Shown::Kind::SaveFile);

    Dialogs::install(nullptr);
    QVERIFY(dynamic_cast<ScriptedDialogs*>(&Dialogs::current()) == nullptr);
  }

  // The press column is the caption to click. An empty caption means pressing Escape, which must
  // also report Cancel.
  void toolkitMessageDialog_data() {
    QTest::addColumn<QString>("press");
    QTest::addColumn<DialogButton>("expected");
    QTest::newRow("action") << "Download..." << DialogButton::Action;
    QTest::newRow("cancel") << "Not Now" << DialogButton::Cancel;
    QTest::newRow("alternate") << "Never" << DialogButton::Alternate;
    QTest::newRow("escape") << "" << DialogButton::Cancel;
  }
  void toolkitMessageDialog() {
    QFETCH(QString, press);
    QFETCH(DialogButton, expected);
    // The window is shown so that the dialog, as a sheet, is expected to become window-modal with
    // this window as its parent.
    QWidget window;
    window.show();
    platform::MessageDialogSpec spec;
    spec.icon = 1;
    spec.message = "A newer version is available.";
    spec.explanation = "Get it now?";
    spec.actionButton = "Download...";
    spec.cancelButton = "Not Now";
    spec.alternateButton = "Never";
    spec.sheetOf = &window;
    QStringList captions;
    // Each captured value starts different from its expected value, so an act that never ran fails
    // the comparisons below.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text, informative;
    Qt::WindowModality modality = Qt::NonModal;
    QWidget* parent = nullptr;
    // Registered before the blocking call. The reference captures stay valid because messageDialog
    // does not return until the box closes.
    whenModal([&](QWidget* dialog) {
      auto* box = qobject_cast<QMessageBox*>(dialog);
      QVERIFY(box);
      for (QAbstractButton* button : box->buttons()) captions << button->text();
      icon = box->icon();
      text = box->text();
      informative = box->informativeText();
      modality = box->windowModality();
      parent = box->parentWidget();
      if (press.isEmpty()) {
        QTest::keyClick(box, Qt::Key_Escape);
        return;
      }
      for (QAbstractButton* button : box->buttons())
        if (button->text() == press) button->click();
    });
    QCOMPARE(Dialogs::current().messageDialog(spec), expected);
    // Only the set of captions is compared. Sorting removes whatever order the box lays its
    // buttons out in.
    captions.sort();
    QCOMPARE(captions, QStringList({"Download...", "Never", "Not Now"}));
    QCOMPARE(icon, QMessageBox::Warning);
    QCOMPARE(text, spec.message);
    QCOMPARE(informative, spec.explanation);
    QCOMPARE(modality, Qt::WindowModal);
    QCOMPARE(parent, &window);
  }

  // With no captions given, a single button is expected, and Escape still reports Action. Without
  // sheetOf the box is application-modal.
  void toolkitMessageDialogWithOneButton() {
    platform::MessageDialogSpec spec;
    spec.message = "Unable to read video data.";
    int buttons = 0;
    Qt::WindowModality modality = Qt::NonModal;
    whenModal([&](QWidget* dialog) {
      auto* box = qobject_cast<QMessageBox*>(dialog);
      buttons = static_cast<int>(box->buttons().size());
      modality = box->windowModality();
      QTest::keyClick(box, Qt::Key_Escape);
    });
    QCOMPARE(Dialogs::current().messageDialog(spec), DialogButton::Action);
    QCOMPARE(buttons, 1);
    QCOMPARE(modality, Qt::ApplicationModal);
  }

  // messageBox returns nothing, so the only results are the text and the single button captured
  // here. Clicking it closes the box.
  void toolkitMessageBox() {
    QString text;
    QStringList captions;
    whenModal([&](QWidget* dialog) {
      auto* box = qobject_cast<QMessageBox*>(dialog);
      text = box->text();
      for (QAbstractButton* button : box->buttons()) captions << button->text();
      box->buttons().value(0)->click();
    });
    Dialogs::current().messageBox("A required resource was not found.");
    QCOMPARE(text, QString("A required resource was not found."));
    QCOMPARE(captions.size(), 1);
  }

  // The file is created empty so the open dialog accepts a name that exists. The type is
  // registered so the filter "video/mp4;" can be shown as a name with an extension pattern, as
  // checked below.
  void toolkitFileDialogs() {
    QTemporaryDir folder;
    QFile video(folder.filePath("clip.mp4"));
    QVERIFY(video.open(QIODevice::WriteOnly));
    video.close();
    platform::FileType mp4;
    mp4.setName("video/mp4");
    mp4.setExtensions(".mp4");
    mp4.registerType();
    QWidget window;
    window.show();

    platform::FileDialogSpec spec;
    spec.title = "Open Video";
    spec.prompt = "Select a video file...";
    spec.initialFolder = FileRef::fromAbsolutePath(folder.path());
    spec.filter = "video/mp4;";
    spec.filterName = "Video files";
    spec.sheetOf = &window;
    QString title, prompt, directory;
    QStringList filters;
    Qt::WindowModality modality = Qt::NonModal;
    whenModal([&](QWidget* dialog) {
      auto* files = qobject_cast<QFileDialog*>(dialog);
      QVERIFY(files);
      title = files->windowTitle();
      prompt = files->labelText(QFileDialog::FileName);
      directory = files->directory().absolutePath();
      filters = files->nameFilters();
      modality = files->windowModality();
      // Typed, as the operator does: selectFile() leaves the name field alone
      // once it has the focus, which it may already have on a loaded machine,
      // and the dialog would then take no answer.
      QLineEdit* name = files->findChild<QLineEdit*>("fileNameEdit");
      QVERIFY(name);
      name->setText("clip.mp4");
      // accept is called by name through the meta-object, so the dialog runs its own checks on the
      // typed name.
      QMetaObject::invokeMethod(files, "accept");
    });
    QCOMPARE(Dialogs::current().openFile(spec).absolutePath(), folder.filePath("clip.mp4"));
    QCOMPARE(title, spec.title);
    QCOMPARE(prompt, spec.prompt);
    QCOMPARE(directory, folder.path());
    // Named as the desktop names a filter.
    QCOMPARE(filters, QStringList{"Video files (*.mp4)"});
    QCOMPARE(modality, Qt::WindowModal);

    // Rejecting the dialog must yield none, not the previous answer.
    whenModal([](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->reject(); });
    QVERIFY(Dialogs::current().openFile(spec).isNone());

    // spec is reused, so folder, filter and sheetOf carry over. Accepting without typing must save
    // under the suggested name inside the initial folder.
    spec.title = "Save Preset";
    spec.suggestedName = "Untitled.pnv";
    QString suggested;
    whenModal([&](QWidget* dialog) {
      auto* files = qobject_cast<QFileDialog*>(dialog);
      // value(0) yields an empty string when nothing is selected, so the comparison fails instead
      // of reading past the list.
      suggested = files->selectedFiles().value(0);
      QMetaObject::invokeMethod(files, "accept");
    });
    QCOMPARE(Dialogs::current().saveFile(spec).absolutePath(), folder.filePath("Untitled.pnv"));
    QCOMPARE(suggested, folder.filePath("Untitled.pnv"));
  }

  // A name typed without extension gets the type's; one with an extension
  // keeps it.
  void savingAddsTheDefaultSuffix_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("saved");
    QTest::newRow("bare name") << "wall"
                               << "wall.pnv";
    QTest::newRow("with the extension") << "wall.pnv"
                                        << "wall.pnv";
    QTest::newRow("with another extension") << "wall.txt"
                                            << "wall.txt";
  }
  // defaultSuffix has no dot. Typing wall saves wall.pnv; wall.txt keeps its own extension.
  void savingAddsTheDefaultSuffix() {
    QFETCH(QString, typed);
    QFETCH(QString, saved);
    QTemporaryDir folder;
    platform::FileType pnv;
    pnv.setName("application/pnv");
    pnv.setExtensions(".pnv");
    pnv.registerType();
    platform::FileDialogSpec spec;
    spec.title = "Save Preset";
    spec.initialFolder = FileRef::fromAbsolutePath(folder.path());
    spec.suggestedName = "My Preset.pnv";
    spec.filter = "application/pnv;";
    spec.defaultSuffix = "pnv";
    // The typed name replaces the suggested My Preset.pnv.
    whenModal([&](QWidget* dialog) {
      auto* files = qobject_cast<QFileDialog*>(dialog);
      QLineEdit* name = files->findChild<QLineEdit*>("fileNameEdit");
      QVERIFY(name);
      name->setText(typed);
      QMetaObject::invokeMethod(files, "accept");
      if (files->isVisible()) files->reject();  // a refused name fails, never hangs
    });
    QCOMPARE(Dialogs::current().saveFile(spec).absolutePath(), folder.filePath(saved));
  }

  // Without its folder (a fresh account has no Documents) a dialog starts in
  // the home folder, never in the program's working directory.
  void aMissingStartFolderIsTheHomeFolder() {
    // The guard below is declared after this folder, so it is destroyed first: HOME is restored
    // before the folder is deleted.
    QTemporaryDir home;
    // Put back however this test ends: a failed check returns at once, and
    // the tests after it would otherwise run with a home folder that is gone.
    const auto restoreHome =
        qScopeGuard([had = qEnvironmentVariableIsSet("HOME"), saved = qgetenv("HOME")] {
          // qgetenv gives an empty value both when HOME is unset and when it is set but empty, so
          // whether it was set is captured separately.
          if (had)
            qputenv("HOME", saved);
          else
            qunsetenv("HOME");
        });
    qputenv("HOME", home.path().toUtf8());
    // Without this check, a dialog opening in the working directory could not be told apart from
    // one opening in home.
    QVERIFY(QDir::currentPath() != home.path());
    for (const FileRef& start :
         {FileRef::fromAbsolutePath(home.filePath("Documents")), FileRef()}) {
      platform::FileDialogSpec spec;
      spec.title = "Open Video";
      // Two cases: a Documents folder that was never created, and an empty FileRef. Both are
      // expected to start in the new home.
      spec.initialFolder = start;
      QString directory;
      whenModal([&](QWidget* dialog) {
        directory = qobject_cast<QFileDialog*>(dialog)->directory().absolutePath();
        qobject_cast<QDialog*>(dialog)->reject();
      });
      QVERIFY(Dialogs::current().openFile(spec).isNone());
      QCOMPARE(directory, home.path());
    }
  }

  // A message shown on its own stands centred on display 0 wherever the
  // pointer is.
  void aMessageOnItsOwnIsCentredOnDisplayZero() {
    // With one display the test fails rather than skips.
    QVERIFY(Screens::count() >= 2);
    // The display and the pointer target both pass through toWindowSystem, so they share one
    // coordinate space with QCursor and the dialog's geometry.
    const QRect display0 = Screens::toWindowSystem(Screens::rect(0));
    QCursor::setPos(Screens::toWindowSystem(Screens::rect(1)).center());
    // This confirms the pointer really sits on display 1; otherwise centring on display 0 would
    // prove nothing.
    QCOMPARE(QGuiApplication::screenAt(QCursor::pos()), QGuiApplication::screens().value(1));
    for (const bool withButtons : {true, false}) {
      QRect placed;
      whenModal([&](QWidget* dialog) {
        placed = dialog->geometry();
        QTest::keyClick(dialog, Qt::Key_Escape);
      });
      // The same placement rule is checked for a dialog with three buttons and for the plain
      // message box.
      if (withButtons) {
        platform::MessageDialogSpec offer;
        offer.icon = 1;
        offer.message = "A newer version of Plenova is available.";
        offer.actionButton = "Download...";
        offer.cancelButton = "Remind Me Later";
        offer.alternateButton = "Skip This Version";
        // Escape in the act above maps to Cancel.
        QCOMPARE(Dialogs::current().messageDialog(offer), DialogButton::Cancel);
      } else {
        Dialogs::current().messageBox("Error opening the preset file.");
      }
      // An empty rect means whenModal never ran.
      QVERIFY(!placed.isEmpty());
      // One pixel either way absorbs integer halving, for example when an odd-width dialog is
      // centred on an even-width display.
      QVERIFY2(qAbs(placed.center().x() - display0.center().x()) <= 1 &&
                   qAbs(placed.center().y() - display0.center().y()) <= 1,
               qPrintable(QStringLiteral("at %1,%2 %3x%4")
                              .arg(placed.x())
                              .arg(placed.y())
                              .arg(placed.width())
                              .arg(placed.height())));
    }
  }
};

// QTEST_MAIN builds a QApplication, which the widget dialogs need. The moc include is needed
// because the Q_OBJECT class is defined in this file.
QTEST_MAIN(DialogsTest)
#include "DialogsTest.moc"
