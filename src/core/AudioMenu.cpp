#include "core/AudioMenu.h"

#include <QSignalBlocker>

#include "core/Module1.h"
#include "core/kxMonitorSelector.h"

AudioMenu::AudioMenu(const QString& text, QObject* parent) : QAction(text, parent) {
  setCheckable(true);
  connect(this, &QAction::triggered, this, [this](bool flipped) {
    // The toolkit flips a checkable item's mark before it reports the choice;
    // the action decides by the mark that was shown, so put that back first.
    {
      const QSignalBlocker quiet(this);
      setChecked(!flipped);
    }
    Event_Action();
  });
}

bool AudioMenu::Event_Action() {
  kxMonitorSelector* t = Module1::TheDisplayArray.value(DisplayNumber);
  if (!t) return false;
  // Nothing is repainted: a tile does not show its sound setting.
  t->Audio = !isChecked();
  return false;
}
