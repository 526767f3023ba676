// The sound check of the end-to-end runs: what a viewer hears from the
// private null sink (scripts/with-pulse.sh) while the real client plays, and
// when the picture at one point of the X screen flashes, on the same clock.
//   sound_check generate <movie>
//     writes the flash movie: 1280x720 30 fps, 10 s, a 440 Hz tone on the
//     left, a 1 kHz beep on the right on exactly the frames that flash white
//   sound_check listen <seconds> <x> <y>
//     records the sink's monitor for that long while reading the screen's
//     pixel at x,y every millisecond, then prints
//       discontinuities <count> <largest step>
//       silence <longest, ms>
//       offset <mean ms> <sd ms> <worst ms> <beeps>
//       robust <median ms> <spread ms> <drift ms>
//       spans <median ms> <longest ms>
//     the robust figures: the median offset; the spread as the median
//     distance from it, scaled to compare with an sd; the drift as the
//     median of the last third of the beeps less that of the first third;
//     and the spans between the reads each flash was placed in.
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "support/SoundMedia.h"

using namespace soundmedia;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: sound_check generate <movie>\n"
               "       sound_check listen <seconds> <x> <y>\n");
  return 2;
}

// The brightness of one pixel of the root window; -1 when it cannot be read.
int brightness(xcb_connection_t* c, xcb_window_t root, int x, int y) {
  xcb_get_image_reply_t* reply = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, x, y, 1, 1, ~0u), nullptr);
  if (!reply) return -1;
  int value = -1;
  if (xcb_get_image_data_length(reply) >= 3) {
    const uint8_t* p = xcb_get_image_data(reply);
    value = (p[0] + p[1] + p[2]) / 3;
  }
  std::free(reply);
  return value;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The picture here is read from the X screen by this process, which a
// loaded machine may hold up past a flash: the span that holds a flash is
// then long, and one flash placed half a frame off among fifteen moves the
// sd by 4 ms. The median, the median
// distance from it and the medians of the first and last thirds are not
// moved by a few such reads, while a sound that lags its picture by 100 ms
// or more, or drifts from it, moves them all the same.
struct Robust {
  double medianMs = 0, spreadMs = 0, driftMs = 0;
};
Robust robustOf(const std::vector<double>& offsets) {
  Robust r;
  if (offsets.empty()) return r;
  r.medianMs = median(offsets);
  std::vector<double> distances;
  for (double v : offsets) distances.push_back(std::abs(v - r.medianMs));
  r.spreadMs = 1.4826 * median(distances);  // an sd, for a normal spread
  const std::size_t third = offsets.size() / 3;
  if (third > 0) {
    r.driftMs = median({offsets.end() - third, offsets.end()}) -
                median({offsets.begin(), offsets.begin() + third});
  }
  return r;
}

int listen(double seconds, int x, int y) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  MonitorRecorder rec;
  if (!rec.start()) {
    std::fprintf(stderr, "cannot start parec\n");
    return 1;
  }
  // When a flash showed: between the server's answers to the read before it
  // and to the first read that sees it. This process may be held up while
  // it sleeps between reads or before it takes an answer, on a loaded
  // machine for tens of milliseconds; the time it then takes the answer is
  // late by all of that, while the middle of the span between the two reads
  // is not moved one way more than the other. Each read's own time is taken
  // as the middle of its request and its answer.
  std::vector<double> flashes;
  std::vector<double> spansMs;
  bool white = false;
  double previousRead = -1;
  while (rec.frames() < seconds * kRate) {
    const double asked = steadySeconds();
    const bool now = brightness(c, root, x, y) > 128;
    const double read = (asked + steadySeconds()) / 2;
    if (now && !white && previousRead >= 0) {
      flashes.push_back((previousRead + read) / 2);
      spansMs.push_back((read - previousRead) * 1000);
    }
    white = now;
    previousRead = read;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  rec.stop();
  xcb_disconnect(c);
  const auto& left = rec.left();
  const std::int64_t from = kRate / 100, n = std::int64_t(left.size());
  const ToneCheck tone = checkTone(left, 440, from, n);
  std::printf("discontinuities %d %.3f\n", tone.discontinuities, tone.largestStep);
  std::printf("silence %.2f\n", longestSilence(left, from, n) / 48.0);
  const std::vector<double> offsets = beepOffsetsMs(rec, flashes);
  const Spread spread = spreadOf(offsets);
  std::printf("offset %.1f %.1f %.1f %zu\n", spread.mean, spread.sd, spread.worst, offsets.size());
  const Robust robust = robustOf(offsets);
  std::printf("robust %.1f %.1f %.1f\n", robust.medianMs, robust.spreadMs, robust.driftMs);
  std::printf("spans %.1f %.1f\n", median(spansMs),
              spansMs.empty() ? 0.0 : *std::max_element(spansMs.begin(), spansMs.end()));
  std::fprintf(stderr, "flashes seen %zu, beeps matched %zu\n", flashes.size(), offsets.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "generate") == 0)
    return generateFlashMovie(QString::fromLocal8Bit(argv[2]),
                              {.width = 1280, .height = 720, .fps = 30, .seconds = 10})
               ? 0
               : 1;
  if (argc == 5 && std::strcmp(argv[1], "listen") == 0)
    return listen(std::atof(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  return usage();
}
