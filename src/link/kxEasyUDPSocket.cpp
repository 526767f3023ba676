#include "link/kxEasyUDPSocket.h"

#include "core/Module1.h"

kxEasyUDPSocket::kxEasyUDPSocket(QObject* parent) : EasyUDPSocket(parent) {
  Bind(kPort);
  Register(Module1::ClientNetworkGroup);
  connect(this, &EasyUDPSocket::ReceivedMessage, this, &kxEasyUDPSocket::Event_ReceivedMessage);
}

void kxEasyUDPSocket::Event_ReceivedMessage(const QString& sender, qint32 command,
                                            const QString& data) {
  Q_UNUSED(sender);
  Q_UNUSED(command);
  Q_UNUSED(data);
}

#include "moc_kxEasyUDPSocket.cpp"
