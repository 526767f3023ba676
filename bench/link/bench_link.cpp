// The message socket's receive path under floods. Each figure is printed
// beside a reference measured in the same run, with their ratio:
//  - the time of a datagram once many senders have been seen (and some hold
//    unfinished messages), against the same datagrams with none seen;
//  - a 64 KB datagram of 8,188 small messages with 1,000 senders holding
//    bytes, against the same datagram with none;
//  - datagrams that each start a message from a fresh address (the flood of
//    forged sources), against datagrams of complete messages;
//  - the bytes held and the growth of the process after that flood, against
//    the bytes the flood offered;
//  - the worst single datagram, and the worst turn of the event loop, while
//    100,000 held senders expire together, against the median datagram;
//  - one server announcement handled by the open selection sheet with the
//    list full, and one that takes the row of a sender silent for two
//    discovery requests, against the same with 10 rows. The client socket this builds
//    binds the servers' port and joins the client group, so this part runs
//    only inside a network namespace that holds nothing but loopback
//    (scripts/in-netns.sh build/bin/bench_link).
#include <time.h>
#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTreeWidget>
#include <QtEndian>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/Module1.h"
#include "link/EasyUDPSocket.h"
#include "link/ServerConnectionWindow.h"
#include "link/kxEasyUDPSocket.h"
#include "platform/Clock.h"

namespace {

QByteArray message(qint32 command, const QByteArray& data) {
  QByteArray bytes(8, '\0');
  qToBigEndian<qint32>(8 + static_cast<qint32>(data.size()), bytes.data());
  qToBigEndian<qint32>(command, bytes.data() + 4);
  return bytes + data;
}

QString address(int i) {
  return QStringLiteral("10.%1.%2.%3").arg((i >> 16) & 255).arg((i >> 8) & 255).arg(i & 255);
}

template <typename F>
double secondsOf(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The same on this thread's processor clock: a worst case among thousands
// of tiny ones must not be the time the machine gave to someone else.
template <typename F>
double cpuSecondsOf(F&& f) {
  timespec start{}, end{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  f();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
  return double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) * 1e-9;
}

double residentMegabytes() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toDouble() * sysconf(_SC_PAGESIZE) / 1e6 : 0;
}

void row(const char* what, double figure, double reference, const char* unit) {
  std::printf("%-58s %10.3f %-4s ref %10.3f  ratio %6.2f\n", what, figure, unit, reference,
              reference > 0 ? figure / reference : 0.0);
}

double medianOf(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

double maxOf(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

bool onlyLoopback() {
  // /proc/net is that of this process's namespace (/sys/class/net is not).
  QFile dev(QStringLiteral("/proc/net/dev"));
  if (!dev.open(QIODevice::ReadOnly)) return false;
  QStringList names;
  for (const QByteArray& line : dev.readAll().split('\n'))
    if (line.contains(':')) names << QString::fromLatin1(line.left(line.indexOf(':')).trimmed());
  return names == QStringList{QStringLiteral("lo")};
}

// Microseconds of one announcement from a fresh address reaching a sheet
// that already lists `rows` servers; each try starts from a new sheet.
double announcementUs(kxEasyUDPSocket& socket, int rows, int tries) {
  auto announcement = [](int i) {
    const QString name = QStringLiteral("Server %1").arg(i);
    return (name + '\t' + Module1::FennickHash(name)).toUtf8();
  };
  std::vector<QByteArray> data;
  for (int i = 0; i <= rows; ++i) data.push_back(announcement(i));
  std::vector<double> times;
  for (int t = 0; t < tries; ++t) {
    auto* sheet = new ServerConnectionWindow(nullptr);
    Module1::TheServerConnectionWindow = sheet;
    for (int i = 0; i < rows; ++i) socket.Event_ReceivedMessage(address(i), 201, data[i]);
    const QString fresh = address(rows + t);
    times.push_back(secondsOf([&] { socket.Event_ReceivedMessage(fresh, 201, data[rows]); }) * 1e6);
    delete sheet;
  }
  return medianOf(times);
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  qint64 delivered = 0;
  auto count = [&](EasyUDPSocket& socket) {
    QObject::connect(&socket, &EasyUDPSocket::ReceivedMessage, &socket,
                     [&](const QString&, qint32, const QByteArray&) { ++delivered; });
  };
  const QByteArray reply = message(301, "10\t4.25");
  constexpr int kDatagrams = 20000;
  auto replies = [&](EasyUDPSocket& socket) {
    for (int i = 0; i < kDatagrams; ++i) socket.TakeDatagram(QStringLiteral("127.0.0.2"), reply);
  };

  // 1. A datagram's cost against the senders seen.
  {
    EasyUDPSocket fresh;
    count(fresh);
    const double reference = secondsOf([&] { replies(fresh); }) / kDatagrams * 1e6;
    EasyUDPSocket crowded;
    count(crowded);
    for (int i = 0; i < 100000; ++i) crowded.TakeDatagram(address(i), reply);
    for (int i = 0; i < 1000; ++i) crowded.TakeDatagram(address(200000 + i), reply.left(5));
    const double figure = secondsOf([&] { replies(crowded); }) / kDatagrams * 1e6;
    row("reply, 100,000 senders seen, 1,000 holding bytes", figure, reference, "us");
  }

  // 2. One datagram of many small messages.
  {
    const QByteArray many = message(302, "").repeated(8188);
    EasyUDPSocket fresh;
    count(fresh);
    const double reference =
        secondsOf([&] { fresh.TakeDatagram(QStringLiteral("127.0.0.2"), many); }) * 1e3;
    EasyUDPSocket crowded;
    count(crowded);
    for (int i = 0; i < 1000; ++i) crowded.TakeDatagram(address(i), reply.left(5));
    const double figure =
        secondsOf([&] { crowded.TakeDatagram(QStringLiteral("127.0.0.2"), many); }) * 1e3;
    row("64 KB of 8,188 messages, 1,000 senders holding bytes", figure, reference, "ms");
  }

  // 3 and 4. A flood of unfinished messages from fresh addresses.
  {
    constexpr int kSources = 4000;
    const QByteArray start = message(301, QByteArray(200000, 'x')).left(60000);
    EasyUDPSocket complete;
    count(complete);
    const QByteArray full = message(301, QByteArray(60000 - 8, 'x'));
    const double reference = secondsOf([&] {
                               for (int i = 0; i < kSources; ++i)
                                 complete.TakeDatagram(address(i), full);
                             }) /
                             kSources * 1e6;
    const double before = residentMegabytes();
    EasyUDPSocket flooded;
    count(flooded);
    const double figure = secondsOf([&] {
                            for (int i = 0; i < kSources; ++i)
                              flooded.TakeDatagram(address(i), start);
                          }) /
                          kSources * 1e6;
    row("60 KB start of a message from a fresh address", figure, reference, "us");
    const double offered = double(kSources) * start.size() / 1e6;
    row("bytes held after that flood (offered as ref)", flooded.HeldBytes() / 1e6, offered, "MB");
    row("process growth after that flood (offered as ref)", residentMegabytes() - before, offered,
        "MB");
  }
  // 5. 100,000 held senders whose time is up together: the worst datagram
  // (and the worst turn of the event loop) against the median datagram, in
  // processor time of this thread. Each datagram's figure is the least of a
  // few runs of the same sequence: a cost of the code comes back in every
  // run, a pause of the machine does not.
  {
    auto clock = std::make_shared<platform::ManualClock>();
    clock->setUs(1'000'000);
    platform::setProgramClock(clock);
    constexpr int kHeld = 100000;
    constexpr int kRuns = 5;
    std::vector<double> datagramUs(kDatagrams, 1e300);
    std::vector<double> turnUs;
    int heldBefore = 0;
    int heldAfter = 0;
    for (int run = 0; run < kRuns; ++run) {
      EasyUDPSocket socket;
      count(socket);
      for (int i = 0; i < kHeld; ++i) socket.TakeDatagram(address(i), reply.left(5));
      heldBefore = socket.HeldSenders();
      clock->advanceUs(EasyUDPSocket::kIncompleteMessageTimeoutUs);
      for (int i = 0; i < kDatagrams; ++i)
        datagramUs[i] = std::min(
            datagramUs[i],
            cpuSecondsOf([&] { socket.TakeDatagram(QStringLiteral("127.0.0.2"), reply); }) * 1e6);

      // The same again, with the event loop turning after the first datagram.
      for (int i = 0; i < kHeld; ++i) socket.TakeDatagram(address(kHeld + i), reply.left(5));
      clock->advanceUs(EasyUDPSocket::kIncompleteMessageTimeoutUs);
      socket.TakeDatagram(QStringLiteral("127.0.0.2"), reply);
      for (int turn = 0; turn < 100000 && socket.HeldSenders() > 0; ++turn) {
        const double us = cpuSecondsOf([] { QCoreApplication::processEvents(); }) * 1e6;
        if (turn < static_cast<int>(turnUs.size()))
          turnUs[turn] = std::min(turnUs[turn], us);
        else
          turnUs.push_back(us);
      }
      heldAfter = socket.HeldSenders();
    }
    const double median = medianOf(datagramUs);
    row("worst datagram while 100,000 senders expire (median ref)", maxOf(datagramUs), median,
        "us");
    row("worst event-loop turn while they expire (median datagram ref)", maxOf(turnUs), median,
        "us");
    std::printf("(%d senders held, %d left after %zu turns; least of %d runs)\n", heldBefore,
                heldAfter, turnUs.size(), kRuns);
    platform::setProgramClock(nullptr);
  }

  // 6. Announcements to the open selection sheet.
  if (onlyLoopback()) {
    Module1::ResetToStartValues();
    kxEasyUDPSocket socket;
    const int cap = ServerConnectionWindow::kMaxServers;
    const double ten = announcementUs(socket, 10, 200);
    row(qPrintable(QStringLiteral("announcement listed as row %1 (row 11 ref)").arg(cap)),
        announcementUs(socket, cap - 1, 200), ten, "us");
    // The flood: new addresses arriving at a full list.
    auto* sheet = new ServerConnectionWindow(nullptr);
    Module1::TheServerConnectionWindow = sheet;
    const QString name = QStringLiteral("Forged");
    const QByteArray forged = (name + '\t' + Module1::FennickHash(name)).toUtf8();
    for (int i = 0; i < cap; ++i) socket.Event_ReceivedMessage(address(i), 201, forged);
    constexpr int kFlood = 2000;
    std::vector<double> floodUs;
    for (int i = 0; i < kFlood; ++i)
      floodUs.push_back(
          secondsOf([&] { socket.Event_ReceivedMessage(address(cap + i), 201, forged); }) * 1e6);
    row(qPrintable(
            QStringLiteral("2,000 new addresses after %1 rows, median (row 11 ref)").arg(cap)),
        medianOf(floodUs), ten, "us");
    std::printf("(%d rows listed after %d more announcements)\n",
                sheet->Listbox1()->topLevelItemCount(), kFlood);
    // Two requests later none of those rows has answered: each new address
    // takes the row of a silent one.
    sheet->RequestServers();
    sheet->RequestServers();
    std::vector<double> replaceUs;
    for (int i = 0; i < cap; ++i)
      replaceUs.push_back(
          secondsOf([&] { socket.Event_ReceivedMessage(address(cap + kFlood + i), 201, forged); }) *
          1e6);
    row(qPrintable(
            QStringLiteral("%1 new addresses taking silent rows, median (row 11 ref)").arg(cap)),
        medianOf(replaceUs), ten, "us");
    delete sheet;
  } else {
    std::printf("announcements: skipped, run inside scripts/in-netns.sh (binds port %d)\n",
                EasyUDPSocket::kPort);
  }
  std::printf("(%lld messages delivered)\n", static_cast<long long>(delivered));
  return 0;
}
