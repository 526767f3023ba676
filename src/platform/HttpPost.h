// An HTTP/1.0 POST of URL-encoded form fields over a plain TCP connection,
// whose request bytes are exactly the ones built here, and which waits for
// the answer while the event loop keeps running (the operator's windows stay
// usable). The wait ends when the server closes the connection, after a
// standstill time-out, or once the answer reaches its size cap, so a server
// that never answers, or never stops, cannot hold the program.
// Event-loop thread only.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <chrono>

namespace platform {

struct HttpServerAddress {
  QString host;
  quint16 port = 80;
  bool portNamed = false;  // the address named a port: the Host header carries it
};

class HttpPost {
 public:
  struct Limits {
    // The wait restarts whenever the connection opens and whenever more of
    // the body arrives; it ends when this much time passes without either.
    std::chrono::milliseconds standstill{30000};
    // At most this many bytes of the response (status, headers and body) are
    // read; the rest is left unread.
    qsizetype maxResponseBytes = 64 * 1024;
  };

  enum class Ending {
    Closed,        // the server closed the connection
    TimedOut,      // standstill
    Capped,        // the response reached its size cap
    NoConnection,  // no address, refused or another socket error before the end
    Abandoned,     // the application is quitting; the wait was left
  };

  struct Result {
    QByteArray body;  // what arrived after the headers' empty line; empty if none
    Ending ending = Ending::NoConnection;
  };

  // "host", "host:port" or "http://host[:port][/...]"; an empty host means none.
  static HttpServerAddress parseAddress(const QString& server);
  // Fields joined by "&", each as name=value with the form encoding.
  static QByteArray formEncode(const QList<QPair<QString, QString>>& fields);
  // The request line, the headers, the empty line and the body.
  static QByteArray requestBytes(const HttpServerAddress& server, const QByteArray& path,
                                 const QByteArray& body);
  // The status line and headers up to the first empty line are dropped; what
  // follows is the body (empty when no empty line came).
  static QByteArray bodyOf(const QByteArray& response);

  // Posts body to path on server and waits (running the event loop) for the
  // answer. Names under the reserved ".invalid" domain are never looked up.
  static Result post(const QString& server, const QByteArray& path, const QByteArray& body,
                     const Limits& limits);
};

}  // namespace platform
