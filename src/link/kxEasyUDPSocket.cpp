#include "link/kxEasyUDPSocket.h"

#include <QTreeWidget>
#include <cmath>

#include "core/Module1.h"
#include "link/ServerConnectionWindow.h"
#include "link/ServerDigest.h"
#include "link/winWaiting.h"
#include "platform/Clock.h"
#include "platform/media/MoviePlayer.h"
#include "presentation/kxQTMovieContainer.h"
#include "presentation/winBackground.h"

kxEasyUDPSocket::kxEasyUDPSocket(QObject* parent) : EasyUDPSocket(parent) {
  Bind(kPort);
  Register(Module1::ClientNetworkGroup);
  connect(this, &EasyUDPSocket::ReceivedMessage, this, &kxEasyUDPSocket::Event_ReceivedMessage);
}

QString kxEasyUDPSocket::Field(const QString& data, int n) {
  const QStringList fields = data.split(QLatin1Char('\t'));
  return n >= 1 && n <= fields.size() ? fields[n - 1] : QString();
}

double kxEasyUDPSocket::NumberOf(const QString& field) {
  bool ok = false;
  const double value = field.trimmed().toDouble(&ok);
  return ok && std::isfinite(value) ? value : 0.0;
}

void kxEasyUDPSocket::Event_ReceivedMessage(const QString& sender, qint32 command,
                                            const QString& data) {
  switch (command) {
    case ServerHello:
      ServerHello_Received(sender, data);
      break;
    case TimeReply:
      TimeReply_Received(sender, data);
      break;
    case StopPresentation:
      StopPresentation_Received(sender);
      break;
    default:
      break;  // nothing else is ours to obey, and nothing is answered
  }
}

void kxEasyUDPSocket::ServerHello_Received(const QString& sender, const QString& data) {
  ServerConnectionWindow* sheet = Module1::TheServerConnectionWindow;
  if (sheet == nullptr) return;
  const QString name = Field(data, 1);
  const QString digest = Field(data, 2);
  if (!ServerDigest::Matches(Module1::FennickHash(name), digest)) return;
  QTreeWidget* list = sheet->Listbox1();
  for (int row = 0; row < list->topLevelItemCount(); ++row) {
    if (list->topLevelItem(row)->text(0) == sender) return;
  }
  auto* item = new QTreeWidgetItem(QStringList{sender, name});
  list->addTopLevelItem(item);
  list->sortItems(0, Qt::AscendingOrder);
}

void kxEasyUDPSocket::TimeReply_Received(const QString& sender, const QString& data) {
  if (sender != Module1::TheConnectedServer) return;
  Module1::LastResponse = platform::microseconds();
  if (!Module1::TheWaitingWindow) return;
  if (!Module1::ThePresentation) {
    Module1::StartPlayers(NumberOf(Field(data, 1)));
    Module1::RequestTimeFromServer();
    return;
  }
  winBackground* presentation = Module1::ThePresentation;
  if (presentation->QuickTimeVideos <= 0 || presentation->QuickTimeVideoArray.isEmpty()) return;
  kxQTMovieContainer* reference = presentation->QuickTimeVideoArray.first();
  media::MoviePlayer* player = reference != nullptr ? reference->kxMoviePlayer() : nullptr;
  if (player == nullptr) return;
  DriftCheck(
      NumberOf(Field(data, 2)), [player] { return player->position(); },
      [player](double seconds) { player->setPosition(seconds); });
}

void kxEasyUDPSocket::DriftCheck(double P, const std::function<double()>& position,
                                 const std::function<void(double)>& setPosition) {
  // Half the round trip since the latest request: the reply is taken to
  // have left the server half-way.
  const double expected = P + ((platform::microseconds() - Module1::LastRequest) / 2.0) / 1000000.0;
  const bool outOfStep = position() - expected > kDriftToleranceSeconds ||
                         position() - expected < -kDriftToleranceSeconds;
  if (!outOfStep) {
    Module1::DeSynced = 0;
    return;
  }
  if (Module1::ResyncCount >= Module1::ResyncMax) return;
  if (Module1::DeSynced < 10) {
    ++Module1::DeSynced;
  } else {
    setPosition(expected);
    Module1::DeSynced = 0;
  }
  ++Module1::ResyncCount;
}

void kxEasyUDPSocket::StopPresentation_Received(const QString& sender) {
  if (sender != Module1::TheConnectedServer) return;
  Module1::LastResponse = platform::microseconds();
  if (!Module1::ThePresentation) return;
  if (Module1::TheWaitingWindow) Module1::TheWaitingWindow->show();
  Module1::ThePresentation->close();
  Module1::ThePresentation = nullptr;
}

namespace Module1 {

void RequestTimeFromServer() {
  LastRequest = platform::microseconds();
  if (kxNetwork) {
    kxNetwork->SendMessageToIndividual(TheConnectedServer, kxEasyUDPSocket::TimeRequest,
                                       QStringLiteral("Give me a time please."));
  }
}

}  // namespace Module1

#include "moc_kxEasyUDPSocket.cpp"
