// The client socket with its wire replaced by a list, so tests see exactly
// what would have been sent, and to where.
#pragma once

#include <QList>
#include <QtEndian>

#include "link/kxEasyUDPSocket.h"

class RecordingSocket : public kxEasyUDPSocket {
 public:
  struct Sent {
    QString address;
    qint32 command;
    QString data;
  };
  QList<Sent> sent;

  int count(qint32 command) const {
    int n = 0;
    for (const Sent& s : sent) n += s.command == command ? 1 : 0;
    return n;
  }

 protected:
  void Transmit(const QByteArray& packet, const QString& address) override {
    sent.append({address, qFromBigEndian<qint32>(packet.constData() + 4),
                 QString::fromUtf8(packet.mid(8))});
  }
};
