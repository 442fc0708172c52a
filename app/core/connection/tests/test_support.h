#pragma once
// Shared pieces of the connection tests: the Qt application, waiting on the event loop,
// an in-process fake engine on real loopback WebSockets and a server that refuses the
// upgrade with a chosen HTTP status.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/supervisor/engine_supervisor.h"
#include "protocol/base.h"
#include "protocol/codec.h"

namespace qmtest {

QCoreApplication& app();

// Runs the event loop until pred holds or the time is up; returns pred().
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 30000);
void spin(int ms);

// An engine started from here gets folders and an instance name of its own under dir, so no
// other engine on this computer (or another test) counts as "already running".
void isolateEngineEnvironment(const QByteArray& dir, const QByteArray& instancePrefix);

inline QByteArray toBytes(const qm::protocol::Frame& f) {
  return QByteArray(reinterpret_cast<const char*>(f.data()), static_cast<qsizetype>(f.size()));
}
qm::protocol::MessagePtr decode(const QByteArray& frame);

// Starts the engine program on the null audio device with folders and an instance name of its
// own under dir, so no other engine on this computer (or another test) counts as "already
// running"; waits for its ready line. The target it listens on, or none.
std::optional<qm::connection::EngineTarget> startPrivateEngine(qm::connection::EngineSupervisor& supervisor, const QString& dir,
                                                               const QByteArray& instance, const std::string& program);

// One WebSocket listener of the fake engine: keeps every client and every frame received.
class FakeChannel : public QObject {
 public:
  FakeChannel();
  quint16 port() const { return server_.serverPort(); }
  std::vector<QByteArray> frames;
  std::vector<QString> requestUrls;
  std::vector<QByteArray> tokenHeaders;
  int connections = 0;
  // Runs for every new client, before any frame arrives.
  std::function<void(QWebSocket*)> onClient;
  void sendToAll(const qm::protocol::ProtocolMessage& m);
  void closeAll();
  size_t openClients() const;

 private:
  QWebSocketServer server_;
  std::vector<QWebSocket*> clients_;
};

// Accepts TCP connections and answers the upgrade request with a fixed HTTP status.
class RefusingServer : public QObject {
 public:
  explicit RefusingServer(int status);
  quint16 port() const { return server_.serverPort(); }
  int connections = 0;
  std::vector<qint64> attemptTimesMs;

 private:
  QTcpServer server_;
  QElapsedTimer clock_;
};

}  // namespace qmtest
