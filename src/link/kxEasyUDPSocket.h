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

  void Event_ReceivedMessage(const QString& sender, qint32 command, const QString& data);

  // The n-th tab-separated field of a message's data (from 1); empty when
  // the data has fewer fields.
  static QString Field(const QString& data, int n);
  // A field read as a number; anything that is not a finite decimal number
  // reads as 0.
  static double NumberOf(const QString& field);

  // The drift check against a server position P (seconds), on a reference
  // player given by its position reader and writer.
  static void DriftCheck(double P, const std::function<double()>& position,
                         const std::function<void(double)>& setPosition);

 private:
  void ServerHello_Received(const QString& sender, const QString& data);
  void TimeReply_Received(const QString& sender, const QString& data);
  void StopPresentation_Received(const QString& sender);
};
