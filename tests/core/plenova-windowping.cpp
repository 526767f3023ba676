// Asks a window's program, every few milliseconds, whether it still answers
// (_NET_WM_PING, as a window manager does to find a hung window) and prints
// the longest wait for an answer once it is told to stop (SIGTERM, SIGINT)
// or its time is up. A program answers only from its event loop, so the
// longest wait is the longest time its window could not be used.
//   plenova-windowping WINDOW [SECONDS] [PERIOD_MS]
// Prints "pings N answered M longest_ms L at_ms T", T being when the longest
// wait began, counted from the start. Needs no window manager: the answers
// go to the root window, which it watches.
#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void requestStop(int) {
  stopRequested = 1;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return a;
}

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: plenova-windowping WINDOW [SECONDS] [PERIOD_MS]\n");
    return 2;
  }
  const xcb_window_t window = static_cast<xcb_window_t>(std::stoul(argv[1], nullptr, 0));
  const double limitMs = (argc > 2 ? std::atof(argv[2]) : 60.0) * 1000.0;
  const double periodMs = argc > 3 ? std::atof(argv[3]) : 10.0;
  struct sigaction action {};
  action.sa_handler = requestStop;  // no SA_RESTART: poll() returns at once
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
  const xcb_window_t root = it.data->root;
  // The answer is sent to the root window for the window manager, with a
  // mask that toolkits spell differently (Qt: structure notify, others:
  // substructure notify). Watching (no redirect) leaves window management to
  // whoever does it.
  const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
  const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
  const xcb_atom_t ping = atom(c, "_NET_WM_PING");

  const auto start = std::chrono::steady_clock::now();
  std::map<uint32_t, double> unanswered;  // serial -> sent at (ms)
  uint32_t serial = 0;
  long answered = 0;
  double longestMs = 0, longestAtMs = 0;
  double nextMs = 0;
  while (!stopRequested && msSince(start) < limitMs) {
    const double now = msSince(start);
    if (now >= nextMs) {
      xcb_client_message_event_t event{};
      event.response_type = XCB_CLIENT_MESSAGE;
      event.format = 32;
      event.window = window;
      event.type = protocols;
      event.data.data32[0] = ping;
      event.data.data32[1] = ++serial;  // the time field: given back as it is
      event.data.data32[2] = window;
      // No mask: the event goes to the program that made the window.
      xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
      xcb_flush(c);
      unanswered[serial] = now;
      nextMs = now + periodMs;
    }
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    const int waitMs = static_cast<int>(std::max(0.0, nextMs - msSince(start))) + 1;
    if (poll(&fd, 1, waitMs) < 0 && errno != EINTR) break;
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
        if (m->window == root && m->type == protocols && m->data.data32[0] == ping) {
          const auto found = unanswered.find(m->data.data32[1]);
          if (found != unanswered.end()) {
            const double waitedMs = msSince(start) - found->second;
            if (waitedMs > longestMs) {
              longestMs = waitedMs;
              longestAtMs = found->second;
            }
            unanswered.erase(found);
            ++answered;
          }
        }
      }
      std::free(e);
    }
    if (xcb_connection_has_error(c)) break;
  }
  // A ping still waiting counts for as long as it has waited.
  const double end = msSince(start);
  for (const auto& [s, sentMs] : unanswered) {
    if (end - sentMs > longestMs) {
      longestMs = end - sentMs;
      longestAtMs = sentMs;
    }
  }
  std::printf("pings %u answered %ld longest_ms %.0f at_ms %.0f\n", serial, answered, longestMs,
              longestAtMs);
  xcb_disconnect(c);
  return 0;
}
