// One attached display: its settings record (rectangle on the desktop, chosen
// video, sound flag, poster) and, at the same time, its tile in the main
// window's display map. GUI thread only.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>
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
  void OpenSelectedFolderItem(const platform::FileRef& f);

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
  // The tile that a drop or a menu of this tile acts on, by the video mode.
  qint32 TargetDisplayNumber() const;
  bool Mode2PlanFor(QSize poster, QSize canvas, BoxPlan& plan) const;
};
