// What a desktop's launcher sees of a launch, for the end-to-end runs:
//   startup_info watch       prints "ready", then each startup notification
//                            message broadcast on the root window, whole, one
//                            a line (as a launcher reads them to end its busy
//                            pointer)
//   startup_info now <window> prints the X server's time now, as a launcher
//                            takes it from the operator's click (read from a
//                            property change on the window, which nobody else
//                            is told of)
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

struct Free {
  void operator()(void* p) const { std::free(p); }
};

xcb_atom_t atomNamed(xcb_connection_t* c, const char* name) {
  std::unique_ptr<xcb_intern_atom_reply_t, Free> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

int watch(xcb_connection_t* c, xcb_window_t root) {
  const xcb_atom_t begin = atomNamed(c, "_NET_STARTUP_INFO_BEGIN");
  const xcb_atom_t further = atomNamed(c, "_NET_STARTUP_INFO");
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // selected
  std::printf("ready\n");
  std::fflush(stdout);
  std::map<xcb_window_t, std::string> pending;  // by sender, as the messages interleave
  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
    if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
      const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
      if (message->format == 8 && (message->type == begin || message->type == further)) {
        std::string& text = pending[message->window];
        if (message->type == begin) text.clear();
        const auto* bytes = reinterpret_cast<const char*>(message->data.data8);
        const size_t length = strnlen(bytes, 20);
        text.append(bytes, length);
        if (length < 20) {
          std::printf("%s\n", text.c_str());
          std::fflush(stdout);
          pending.erase(message->window);
        }
      }
    }
    std::free(event);
  }
  return 0;
}

int now(xcb_connection_t* c, xcb_window_t window) {
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
  const xcb_atom_t atom = atomNamed(c, "_PLENOVA_E2E_NOW");
  xcb_change_property(c, XCB_PROP_MODE_APPEND, window, atom, XCB_ATOM_STRING, 8, 0, nullptr);
  xcb_flush(c);
  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
    if (event->response_type == 0) {  // no such window
      std::free(event);
      return 1;
    }
    const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
    if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && change->window == window &&
        change->atom == atom) {
      std::printf("%u\n", change->time);
      std::free(event);
      return 0;
    }
    std::free(event);
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  xcb_connection_t* const c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "startup_info: no display\n");
    return 1;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  int status = 2;
  if (argc == 2 && std::strcmp(argv[1], "watch") == 0)
    status = watch(c, root);
  else if (argc == 3 && std::strcmp(argv[1], "now") == 0)
    status = now(c, xcb_window_t(std::strtoul(argv[2], nullptr, 0)));
  else
    std::fprintf(stderr, "usage: startup_info watch | now <window>\n");
  xcb_disconnect(c);
  return status;
}
