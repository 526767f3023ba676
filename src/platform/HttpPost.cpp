/*
 * Builds an HTTP/1.0 form POST by hand and sends it over a QTcpSocket, running a nested QEventLoop
 * until the exchange ends. parseAddress, formEncode and requestBytes produce the bytes that are
 * sent. In post, the socket and timer signals go to lambdas that share the response buffer, the
 * body length seen so far and a finished flag. finish records only the first ending and leaves the
 * loop. bodyOf strips the headers both during reading, to tell whether the body grew, and once at
 * the end to form the result.
 */
#include "platform/HttpPost.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace platform {

namespace {

// The characters that the form encoding writes as %XX; a space becomes "+".
bool escaped(unsigned char c) {
  // Bytes below 0x20 are escaped, and so is every byte from 0x7F up, which covers each byte of a
  // multibyte UTF-8 sequence.
  static const QByteArray kReserved = QByteArrayLiteral("%&=,/\\[]{}`~-_()*^$#!+;<>");
  return c < 0x20 || c >= 0x7F || kReserved.contains(static_cast<char>(c));
}

QByteArray encodeOne(const QString& text) {
  QByteArray out;
  for (const char ch : text.toUtf8()) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ') {
      out += '+';
    } else if (escaped(c)) {
      out += '%';
      // Each byte becomes two upper-case hex digits: a tab (9) becomes "%09", and 'é' in UTF-8
      // becomes "%C3%A9".
      out += QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// RFC 6761: such names never resolve, so asking a resolver is pointless and
// would tell it what we look for.
bool reservedInvalid(const QString& host) {
  return host.compare(QLatin1String("invalid"), Qt::CaseInsensitive) == 0 ||
         host.endsWith(QLatin1String(".invalid"), Qt::CaseInsensitive);
}

}  // namespace

HttpServerAddress HttpPost::parseAddress(const QString& server) {
  QString text = server.trimmed();
  if (!text.contains(QLatin1String("://"))) text.prepend(QLatin1String("http://"));
  const QUrl url(text, QUrl::StrictMode);
  HttpServerAddress address;
  // An invalid URL leaves the host empty, which post treats as no server.
  if (!url.isValid()) return address;
  address.host = url.host();
  if (url.port() != -1) {
    address.port = static_cast<quint16>(url.port());
    address.portNamed = true;
  }
  return address;
}

QByteArray HttpPost::formEncode(const QList<QPair<QString, QString>>& fields) {
  QByteArrayList parts;
  for (const auto& [name, value] : fields) parts << encodeOne(name) + '=' + encodeOne(value);
  return parts.join('&');
}

QByteArray HttpPost::requestBytes(const HttpServerAddress& server, const QByteArray& path,
                                  const QByteArray& body) {
  QByteArray host = server.host.toUtf8();
  // The brackets keep the port's colon apart from the address: ::1 with port 8080 gives
  // "[::1]:8080".
  if (server.host.contains(QLatin1Char(':'))) host = '[' + host + ']';  // an IPv6 literal
  if (server.portNamed) host += ':' + QByteArray::number(server.port);
  QByteArray request = "POST " + path + " HTTP/1.0\r\n";
  request += "Accept: */*\r\n";
  request += "Accept-Language: en\r\n";
  request += "Host: " + host + "\r\n";
  request += "Content-type: application/x-www-form-urlencoded\r\n";
  request += "Content-length: " + QByteArray::number(body.size());
  request += "\r\n\r\n";
  request += body;
  return request;
}

QByteArray HttpPost::bodyOf(const QByteArray& response) {
  const qsizetype crlf = response.indexOf("\r\n\r\n");
  const qsizetype lf = response.indexOf("\n\n");
  if (crlf < 0 && lf < 0) return {};
  // Whichever separator comes first wins: in "A\n\nB\r\n\r\nC" the LF pair at 1 precedes the CRLF
  // pair at 4, so the body is "B\r\n\r\nC".
  if (lf >= 0 && (crlf < 0 || lf < crlf)) return response.mid(lf + 2);
  return response.mid(crlf + 4);
}

HttpPost::Result HttpPost::post(const QString& server, const QByteArray& path,
                                const QByteArray& body, const Limits& limits) {
  Result result;
  const HttpServerAddress address = parseAddress(server);
  // No connection is tried here; result keeps its default NoConnection ending and an empty body.
  if (address.host.isEmpty() || reservedInvalid(address.host)) return result;

  QTcpSocket socket;
  // Straight to the server: the request's bytes are exactly ours.
  socket.setProxy(QNetworkProxy::NoProxy);
  // The socket buffers no more than we are willing to read.
  socket.setReadBufferSize(limits.maxResponseBytes);
  QTimer standstill;
  standstill.setSingleShot(true);
  standstill.setInterval(limits.standstill);
  QEventLoop loop;
  QByteArray response;
  qsizetype bodyBytes = 0;
  bool finished = false;

  // More than one handler can end the wait (disconnected and errorOccurred may both fire); the
  // flag keeps the first ending.
  auto finish = [&](Ending ending) {
    if (finished) return;
    finished = true;
    result.ending = ending;
    standstill.stop();
    loop.exit(0);
  };
  auto readSome = [&] {
    if (finished) return;
    // Reading at most room bytes keeps response within maxResponseBytes; once it is full, Capped
    // ends the wait even if more bytes remain unread.
    const qsizetype room = limits.maxResponseBytes - response.size();
    if (room > 0) response += socket.read(room);
    const qsizetype nowBody = bodyOf(response).size();
    // Only body growth restarts the timer, so a server that sends headers and then stalls ends as
    // TimedOut.
    if (nowBody > bodyBytes) {
      bodyBytes = nowBody;
      standstill.start();
    }
    if (response.size() >= limits.maxResponseBytes) finish(Ending::Capped);
  };

  QObject::connect(&socket, &QTcpSocket::connected, &loop, [&] {
    standstill.start();
    socket.write(requestBytes(address, path, body));
  });
  QObject::connect(&socket, &QTcpSocket::readyRead, &loop, readSome);
  QObject::connect(&socket, &QTcpSocket::disconnected, &loop, [&] {
    readSome();
    finish(Ending::Closed);
  });
  QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop,
                   [&](QAbstractSocket::SocketError error) {
                     // With HTTP/1.0 a remote close marks the end of the answer, so the remaining
                     // bytes are read first; other errors end as NoConnection, though body still
                     // gets whatever had arrived.
                     if (error == QAbstractSocket::RemoteHostClosedError) {
                       readSome();
                       finish(Ending::Closed);
                     } else {
                       finish(Ending::NoConnection);
                     }
                   });
  QObject::connect(&standstill, &QTimer::timeout, &loop, [&] { finish(Ending::TimedOut); });

  // The timer also bounds the connect phase: a host that never accepts ends as TimedOut unless a
  // socket error comes first.
  standstill.start();
  socket.connectToHost(address.host, address.port);
  // A handler may already have set finished; the loop is entered only while no ending is recorded.
  if (!finished) loop.exec();
  // The loop also ends when the application quits while we wait.
  if (!finished) result.ending = Ending::Abandoned;
  result.body = bodyOf(response);
  // Disconnecting first keeps abort from calling lambdas that capture locals about to be
  // destroyed.
  QObject::disconnect(&socket, nullptr, &loop, nullptr);
  socket.abort();
  return result;
}

}  // namespace platform
