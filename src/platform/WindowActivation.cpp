#include "platform/WindowActivation.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <QGuiApplication>
#include <QWidget>

namespace platform {

namespace {

struct Free {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, Free>;

xcb_atom_t atomNamed(xcb_connection_t* connection, const char* name) {
  const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Whether a window manager that takes activation requests runs on the
// window's screen.
bool hasActivatingWindowManager(xcb_connection_t* connection, xcb_window_t window) {
  const Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
  if (!geometry) return false;
  const xcb_atom_t supported = atomNamed(connection, "_NET_SUPPORTED");
  const xcb_atom_t activeWindow = atomNamed(connection, "_NET_ACTIVE_WINDOW");
  if (supported == XCB_ATOM_NONE || activeWindow == XCB_ATOM_NONE) return false;
  const Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, geometry->root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr));
  if (!property || property->format != 32) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(property.get()));
  const int count = xcb_get_property_value_length(property.get()) / int(sizeof(xcb_atom_t));
  for (int i = 0; i < count; ++i)
    if (atoms[i] == activeWindow) return true;
  return false;
}

}  // namespace

void WindowActivation::bringToFront(QWidget* window) {
  if (!window || !window->isVisible()) return;
  window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->raise();
  window->activateWindow();
  // On X without a window manager the toolkit sets the focus itself, with
  // the time of the last event it saw: the server ignores that when the
  // focus has moved since (the operator clicked another program's window,
  // the usual case here). The request comes from the operator's own action
  // elsewhere, so the focus is set as of now. A window manager decides for
  // itself on the toolkit's request.
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* const connection = x11 ? x11->connection() : nullptr;
  if (!connection) return;
  const auto id = static_cast<xcb_window_t>(window->winId());
  if (hasActivatingWindowManager(connection, id)) return;
  xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
  xcb_flush(connection);
}

}  // namespace platform
