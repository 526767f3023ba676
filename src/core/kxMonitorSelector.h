// One attached display: its settings record (rectangle on the desktop, chosen
// video, sound flag, poster) and, at the same time, its tile in the main
// window's display map. GUI thread only; the poster of a movie chosen by a
// drop, "Open Video..." or a preset is made on a small pool of worker threads.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <list>
#include <memory>

#include "platform/DragItem.h"
#include "platform/FileRef.h"

class QMenu;
class QPainter;

class kxMonitorSelector : public QWidget {
  Q_OBJECT
 public:
  // A tile with the fields' start values, 256 x 256 and hidden.
  explicit kxMonitorSelector(QWidget* parent = nullptr);

  qint32 DisplayNumber = 0;
  QImage PosterImage;  // null: none
  qint32 RealHeight = 0;
  qint32 RealLeft = 0;
  qint32 RealTop = 0;
  qint32 RealWidth = 0;
  platform::FileRef SelectedMovie;  // none: no video
  bool Audio = true;

  // The tile's one control: it covers the tile but for a one-pixel margin.
  QWidget* Canvas1() const;

  // The canvas takes drops of video files only (the filter MovieFiles::All()).
  void Canvas1_Open(QWidget* canvas);
  // A drop on the canvas goes to the target tile: this one in Standard mode,
  // display 0's in the others. Only the item's first file counts.
  void Canvas1_DropObject(QWidget* canvas, const platform::DragItem& obj, int action);
  // Appends "Clear", "Open Video..." and "Audio" for the target tile to base;
  // true: show the menu.
  bool Canvas1_ConstructContextualMenu(QWidget* canvas, QMenu* base, int x, int y);
  // The contextual menu as a right-click on the canvas shows it; null when
  // there is none. Choosing an item (QAction::trigger) runs its action.
  std::unique_ptr<QMenu> ContextualMenu();

  void OpenDraggedItem(const platform::DragItem& obj);
  // The video open dialog on the main window; a chosen file is then checked.
  void OpenFolderItem();
  // Makes f this display's video when it opens as a movie with a picture at
  // half its duration (that picture becomes the poster); otherwise shows the
  // failure dialog on the main window and changes nothing. None: nothing.
  // Makes the picture on the window's thread and waits for it (a choice
  // later than any pending one), so that the caller finds the outcome.
  void OpenSelectedFolderItem(const platform::FileRef& f);
  // The same check and outcome as OpenSelectedFolderItem, but the movie is
  // opened and its picture made away from the window's thread (a movie at
  // the size bound takes seconds), and the outcome comes later through the
  // event loop. Of several choices the latest one made wins: an earlier one
  // whose picture comes later changes nothing, yet a file that cannot be
  // read is still reported. None: nothing.
  void ChooseMovie(const platform::FileRef& f);
  // A preset's video: it becomes the video at once, even when it cannot be
  // read. Its poster is made as ChooseMovie's is and shown when it comes,
  // unless a later choice was made meanwhile; a file that cannot be read is
  // reported then, and the poster of the choices before it stays, as if
  // each had taken effect at once. None: nothing.
  void OpenPresetMovie(const platform::FileRef& f);
  // How many chosen movies of this tile still wait for their outcome.
  int PendingChoiceCount() const { return static_cast<int>(pending_.size()); }
  // No video, no poster; a choice still pending can no longer change that.
  void ClearVideo();
  // Waits for the pictures of every tile's pending choices and applies the
  // readable ones in the order they were made, for what reads the tiles'
  // videos (a preset saved, "LastSettings" at the quit, a presentation):
  // they see what the operator chose, as if each choice had taken effect at
  // once. Unreadable files are reported through the event loop as usual.
  static void FinishPendingChoices();

  // Paints the preview of what this display will show in the current mode.
  void Canvas1_Paint(QWidget* canvas, QPainter& g);
  // The poster boxed in black to the canvas's aspect ratio, at canvas size.
  QImage Mode0Image(const QImage& P) const;
  // This display's part of the poster boxed to the desktop bounding box's
  // aspect ratio, at canvas size.
  QImage Mode2Image(const QImage& P) const;

  // Where a poster goes: the black box it is centred in (poster pixels), the
  // poster's top-left corner in the box, and the part of the box that the
  // canvas shows. Pure, so the arithmetic can be checked on its own.
  struct BoxPlan {
    QSize box;
    QPoint posterAt;
    QRect source;
  };
  static BoxPlan Mode0Plan(QSize canvas, QSize poster);
  static BoxPlan Mode2Plan(QSize poster, QRect desktopBox, QRect display);

  // Draws what the plan's source shows into 0, 0, canvas: black, and over it
  // only the part of P that falls on the source, scaled once. The box itself
  // is never built, so the cost follows the canvas, not the poster.
  static void DrawPlan(QPainter& g, const BoxPlan& plan, const QImage& P, QSize canvas);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct PendingChoice;
  // Why an outcome is applied now: its picture came, or something reads the
  // tile's video and waits for it (a failure is then left to the first).
  enum class OutcomeFrom { PictureCame, Waiter };

  // The tile that a drop or a menu of this tile acts on, by the video mode.
  qint32 TargetDisplayNumber() const;
  bool Mode2PlanFor(QSize poster, QSize canvas, BoxPlan& plan) const;
  void FinishOwnPendingChoices();
  void ApplyOutcome(PendingChoice& choice, OutcomeFrom from);
  void StartChoice(const platform::FileRef& f, quint64 number);
  void Show(const platform::FileRef& f, const QImage& poster, quint64 choiceNumber);

  // Choices are numbered as they are made; a clear is a choice too. The
  // numbers of the choices that the video and the poster come from: an
  // outcome of a lower number comes too late to change them. They differ
  // only while a preset's video waits for its poster or after it could not
  // be read, when the poster is still that of an earlier choice.
  quint64 lastChoiceNumber_ = 0;
  quint64 movieChoiceNumber_ = 0;
  quint64 posterChoiceNumber_ = 0;
  std::list<std::shared_ptr<PendingChoice>> pending_;  // in the order made
};
