/*
 * Routes the servers' UDP messages by command. Announcements with a matching digest go to the open
 * server sheet; time replies from the connected server start the players or correct the reference
 * player's drift; a stop closes the presentation. RequestTimeFromServer stamps LastRequest and
 * each reply stamps LastResponse; the waiting window's timer compares the two, and DriftCheck uses
 * LastRequest for the half round trip.
 */
#include "link/kxEasyUDPSocket.h"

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

QByteArray kxEasyUDPSocket::Field(const QByteArray& data, int n) {
  const QList<QByteArray> fields = data.split('\t');
  return n >= 1 && n <= fields.size() ? fields[n - 1] : QByteArray();
}

double kxEasyUDPSocket::NumberOf(const QByteArray& field) {
  bool ok = false;
  const double value = QString::fromLatin1(field).trimmed().toDouble(&ok);
  // Whitespace is trimmed first, so " 12.5 " reads 12.5; a parse failure or a non-finite value
  // reads as 0.
  return ok && std::isfinite(value) ? value : 0.0;
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of bytes (no
// overlong forms, no surrogates, nothing above U+10FFFF), or 0 when there is none.
qsizetype utf8SequenceLength(const unsigned char* bytes, qsizetype available) {
  const unsigned char lead = bytes[0];
  if (lead < 0x80) return 1;
  qsizetype length = 0;
  // Narrowing the second byte's range rejects overlong forms after E0 and F0, surrogates after ED,
  // and code points above U+10FFFF after F4.
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (available < length) return 0;
  if (bytes[1] < low || bytes[1] > high) return 0;
  for (qsizetype i = 2; i < length; ++i)
    if (bytes[i] < 0x80 || bytes[i] > 0xBF) return 0;
  return length;
}

}  // namespace

QString kxEasyUDPSocket::NameOf(const QByteArray& bytes) {
  QString name;
  name.reserve(bytes.size());
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
  qsizetype at = 0;
  while (at < bytes.size()) {
    const qsizetype length = utf8SequenceLength(data + at, bytes.size() - at);
    if (length == 0) {
      // E.g. the bytes 43 E9 21: E9 asks for three bytes but only two remain, so E9 is read as
      // U+00E9.
      name += QChar(data[at]);  // Latin-1: the byte is the code point
      ++at;
    } else {
      name += QString::fromUtf8(bytes.constData() + at, length);
      at += length;
    }
  }
  return name;
}

void kxEasyUDPSocket::Event_ReceivedMessage(const QString& sender, qint32 command,
                                            const QByteArray& data) {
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

void kxEasyUDPSocket::ServerHello_Received(const QString& sender, const QByteArray& data) {
  ServerConnectionWindow* sheet = Module1::TheServerConnectionWindow;
  // Announcements are dropped while no sheet is open.
  if (sheet == nullptr) return;
  // The server digests the bytes it sends: ours must be made of the same
  // bytes, whatever their encoding.
  const QByteArray name = Field(data, 1);
  const QString digest = QString::fromLatin1(Field(data, 2));
  // A mismatch drops the message silently; the received digest is taken as Latin-1 text.
  if (!ServerDigest::Matches(Module1::FennickHash(name), digest)) return;
  sheet->ListServer(sender, NameOf(name));
}

void kxEasyUDPSocket::TimeReply_Received(const QString& sender, const QByteArray& data) {
  if (sender != Module1::TheConnectedServer) return;
  Module1::LastResponse = platform::microseconds();
  if (!Module1::TheWaitingWindow) return;
  // The first reply after the waiting window opens passes field 1 to StartPlayers and asks again
  // at once; later replies check drift against field 2.
  if (!Module1::ThePresentation) {
    Module1::StartPlayers(NumberOf(Field(data, 1)));
    Module1::RequestTimeFromServer();
    return;
  }
  winBackground* presentation = Module1::ThePresentation;
  // Only the first movie is the reference; without it or its player, the reply changes nothing
  // beyond LastResponse.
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
  // Ten out-of-step replies only count up DeSynced; the eleventh, with no in-step reply between,
  // seeks the player. Each out-of-step reply, seek or not, uses up one of the ResyncMax tries.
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
  // The waiting window, hidden during the presentation, shows again, and clearing ThePresentation
  // lets the next time reply start the players anew.
  if (Module1::TheWaitingWindow) Module1::TheWaitingWindow->show();
  Module1::ThePresentation->close();
  Module1::ThePresentation = nullptr;
}

namespace Module1 {

void RequestTimeFromServer() {
  // LastRequest is stamped even when there is no socket, so the unanswered-request age counts from
  // this call.
  LastRequest = platform::microseconds();
  if (kxNetwork) {
    kxNetwork->SendMessageToIndividual(TheConnectedServer, kxEasyUDPSocket::TimeRequest,
                                       QStringLiteral("Give me a time please."));
  }
}

}  // namespace Module1

#include "moc_kxEasyUDPSocket.cpp"
