// The client's one UDP endpoint, kept in Module1::kxNetwork: bound to the
// port of the servers, joined to the client group, and obeying the servers'
// messages (announcements, time replies, stops), including the drift
// correction of the reference player. Event-loop thread only.
#pragma once

#include <functional>

#include "link/EasyUDPSocket.h"

class kxEasyUDPSocket : public EasyUDPSocket {
  Q_OBJECT
 public:
  enum Command : qint32 {
    HelloServers = 200,
    ServerHello = 201,
    TimeRequest = 300,
    TimeReply = 301,
    StopPresentation = 302,
  };
  // A reference player out by more than this is out of step.
  static constexpr double kDriftToleranceSeconds = 0.05;

  explicit kxEasyUDPSocket(QObject* parent = nullptr);

  void Event_ReceivedMessage(const QString& sender, qint32 command, const QByteArray& data);

  // The n-th tab-separated field of a message's data (from 1), as the bytes
  // that arrived; empty when the data has fewer fields.
  static QByteArray Field(const QByteArray& data, int n);
  // A field read as a number; anything that is not a finite decimal number
  // reads as 0.
  static double NumberOf(const QByteArray& field);
  // A server's name as the operator sees it: UTF-8, where each byte that is
  // not part of a valid UTF-8 sequence is read as Latin-1, so that a name in
  // an older 8-bit encoding still reads sensibly.
  static QString NameOf(const QByteArray& bytes);

  // The drift check against a server position P (seconds), on a reference
  // player given by its position reader and writer.
  static void DriftCheck(double P, const std::function<double()>& position,
                         const std::function<void(double)>& setPosition);

 private:
  void ServerHello_Received(const QString& sender, const QByteArray& data);
  void TimeReply_Received(const QString& sender, const QByteArray& data);
  void StopPresentation_Received(const QString& sender);
};
