// The message socket's receive path under floods. Each figure is printed
// beside a reference measured in the same run, with their ratio:
//  - the time of a datagram once many senders have been seen (and some hold
//    unfinished messages), against the same datagrams with none seen;
//  - a 64 KB datagram of 8,188 small messages with 1,000 senders holding
//    bytes, against the same datagram with none;
//  - datagrams that each start a message from a fresh address (the flood of
//    forged sources), against datagrams of complete messages;
//  - the bytes held and the growth of the process after that flood, against
//    the bytes the flood offered.
#include <unistd.h>
#include <QCoreApplication>
#include <QFile>
#include <QtEndian>
#include <chrono>
#include <cstdio>

#include "link/EasyUDPSocket.h"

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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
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
  std::printf("(%lld messages delivered)\n", static_cast<long long>(delivered));
  return 0;
}
