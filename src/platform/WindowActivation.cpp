#include "platform/WindowActivation.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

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

xcb_window_t rootOf(xcb_connection_t* connection, xcb_window_t window) {
  const Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
  return geometry ? geometry->root : xcb_window_t(XCB_WINDOW_NONE);
}

xcb_connection_t* x11Connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// Asks the window manager to activate the window on behalf of an
// application (source indication 1), as of the time given.
void requestActivation(xcb_connection_t* connection, xcb_window_t window, quint32 time) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atomNamed(connection, "_NET_ACTIVE_WINDOW");
  event.data.data32[0] = 1;
  event.data.data32[1] = time;
  const QWindow* const focused = QGuiApplication::focusWindow();
  event.data.data32[2] =
      focused ? static_cast<uint32_t>(focused->winId()) : uint32_t(XCB_WINDOW_NONE);
  xcb_send_event(connection, 0, rootOf(connection, window),
                 XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&event));
}

// A value of a startup notification message: in double quotes, with quotes
// and backslashes escaped, so that any id reads back as it was.
QByteArray quotedValue(const QByteArray& value) {
  QByteArray quoted("\"");
  for (const char c : value) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

// The message in pieces of 20 bytes, its closing NUL included: the first
// as _NET_STARTUP_INFO_BEGIN, the others as _NET_STARTUP_INFO, to the root
// window, where launchers listen.
void broadcastStartupMessage(xcb_connection_t* connection, xcb_window_t root, xcb_window_t sender,
                             const QByteArray& message) {
  constexpr qsizetype kPieceBytes = 20;
  const qsizetype length = message.size() + 1;  // constData() ends in a NUL
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 8;
  event.window = sender;
  event.type = atomNamed(connection, "_NET_STARTUP_INFO_BEGIN");
  const xcb_atom_t further = atomNamed(connection, "_NET_STARTUP_INFO");
  for (qsizetype sent = 0; sent < length; sent += kPieceBytes) {
    std::memset(event.data.data8, 0, sizeof event.data.data8);
    std::memcpy(event.data.data8, message.constData() + sent,
                size_t(std::min(kPieceBytes, length - sent)));
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                   reinterpret_cast<const char*>(&event));
    event.type = further;
  }
}

}  // namespace

std::optional<quint32> WindowActivation::launchTime(const QByteArray& startupId) {
  const qsizetype at = startupId.lastIndexOf("_TIME");
  if (at < 0) return std::nullopt;
  const QByteArray digits = startupId.mid(at + 5);
  if (digits.isEmpty() || digits.size() > 10 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const qulonglong time = digits.toULongLong();
  // 0 is no time at all to a window manager ("now", which it refuses from
  // an application); X times are 32 bits.
  if (time == 0 || time > 0xffffffffULL) return std::nullopt;
  return static_cast<quint32>(time);
}

void WindowActivation::endLaunches(const QByteArrayList& startupIds) {
  xcb_connection_t* const connection = x11Connection();
  if (!connection || startupIds.isEmpty()) return;
  xcb_window_t const root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  for (const QByteArray& id : startupIds)
    if (!id.isEmpty())
      broadcastStartupMessage(connection, root, root, "remove: ID=" + quotedValue(id));
  xcb_flush(connection);
}

void WindowActivation::bringToFront(QWidget* window, const QByteArray& startupId) {
  if (!window || !window->isVisible()) return;
  window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  xcb_connection_t* const connection = x11Connection();
  const auto id = static_cast<xcb_window_t>(window->winId());
  // Asked once: each question is a round trip to the X server.
  const bool managed = connection && hasActivatingWindowManager(connection, id);
  const std::optional<quint32> launchedAt = launchTime(startupId);
  if (managed && launchedAt) {
    // The window manager raises the window it activates; the toolkit's own
    // raise and activation would carry the program's last time, which such
    // a window manager takes as a stale request and answers by marking the
    // window as demanding attention.
    requestActivation(connection, id, *launchedAt);
    xcb_flush(connection);
    return;
  }
  window->raise();
  window->activateWindow();
  // On X without a window manager the toolkit sets the focus itself, with
  // the time of the last event it saw: the server ignores that when the
  // focus has moved since (the operator clicked another program's window,
  // the usual case here). The request comes from the operator's own action
  // elsewhere, so the focus is set as of now. A window manager decides for
  // itself on the toolkit's request.
  if (!connection || managed) return;
  xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
  xcb_flush(connection);
}

}  // namespace platform
