// The client's one UDP endpoint, kept in Module1::kxNetwork: bound to the
// port of the servers, joined to the client group, and obeying the servers'
// messages. Event-loop thread only.
#pragma once

#include "link/EasyUDPSocket.h"

class kxEasyUDPSocket : public EasyUDPSocket {
  Q_OBJECT
 public:
  explicit kxEasyUDPSocket(QObject* parent = nullptr);

  void Event_ReceivedMessage(const QString& sender, qint32 command, const QString& data);
};
