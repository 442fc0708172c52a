// Engine link costs against the same work without it, measured in one run:
// - telemetry: 100,000 S2C_MeterUpdate frames decoded and dispatched by the WebSocket
//   connection, against a bare Qt WebSocket client that only counts them (higher is better,
//   "ratio telemetry_vs_bare_client");
// - start: the supervisor's start-to-ready against starting the same fake program with
//   QProcess and waiting for its ready line ("ratio supervisor_start_overhead_ms", lower is
//   better, and "ratio supervisor_vs_direct_start").

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <cstdio>

#include "connection/supervisor/engine_supervisor.h"
#include "connection/ws_engine_connection.h"

using namespace qm::connection;

namespace {

constexpr int kFrames = 100000;

// Sends the frames from its own thread, so the clock mostly measures the receiving side.
class Sender : public QObject {
 public:
  Sender() : server_(new QWebSocketServer("bench", QWebSocketServer::NonSecureMode, this)) {
    QObject::connect(server_, &QWebSocketServer::newConnection, this, [this] {
      while (QWebSocket* c = server_->nextPendingConnection()) clients_.push_back(c);
    });
  }
  quint16 listen() {
    server_->listen(QHostAddress::LocalHost, 0);
    return server_->serverPort();
  }
  int clients() const { return static_cast<int>(clients_.size()); }
  void sendAll(const QByteArray& frame) {
    QWebSocket* c = clients_.back();
    for (int i = 0; i < kFrames; ++i) c->sendBinaryMessage(frame);
    c->flush();
  }
  void dropClients() {
    for (QWebSocket* c : clients_) c->deleteLater();
    clients_.clear();
  }

 private:
  QWebSocketServer* server_;
  std::vector<QWebSocket*> clients_;
};

template <class F>
void onThread(QObject* o, F f) {
  QMetaObject::invokeMethod(o, f, Qt::BlockingQueuedConnection);
}

void spinUntil(const std::function<bool()>& pred) {
  while (!pred()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

QByteArray meterFrame() {
  qm::protocol::S2C_MeterUpdate m;
  m.inputPeakDbfs = -12;
  m.outputPeakDbfs = -6;
  m.trackPeakDbfs.assign(16, -20.f);
  m.trackFillActive.assign(16, false);
  const auto f = m.encode();
  return QByteArray(reinterpret_cast<const char*>(f.data()), static_cast<qsizetype>(f.size()));
}

double runBare(Sender* sender, QThread*, quint16 port, const QByteArray& frame) {
  QWebSocket client;
  int count = 0;
  QObject::connect(&client, &QWebSocket::binaryMessageReceived, [&](const QByteArray&) { ++count; });
  client.open(QUrl(QString("ws://127.0.0.1:%1").arg(port)));
  spinUntil([&] {
    int n = 0;
    onThread(sender, [&] { n = sender->clients(); });
    return n == 1;
  });
  QElapsedTimer t;
  t.start();
  QMetaObject::invokeMethod(sender, [sender, frame] { sender->sendAll(frame); });
  spinUntil([&] { return count == kFrames; });
  const double ms = t.nsecsElapsed() / 1e6;
  onThread(sender, [&] { sender->dropClients(); });
  return ms;
}

double runConnection(Sender* sender, quint16 port, quint16 idleControlPort, const QByteArray& frame) {
  EngineTarget target;
  target.controlPort = idleControlPort;  // open, but silent: the frames come on telemetry only
  target.telemetryPort = port;
  WsEngineConnection conn(target, {});
  int count = 0;
  conn.allMessages().listen([&](const qm::protocol::MessagePtr&) { ++count; });
  conn.connect();
  spinUntil([&] { return conn.isConnected() && conn.state().telemetryConnected; });
  QElapsedTimer t;
  t.start();
  QMetaObject::invokeMethod(sender, [sender, frame] { sender->sendAll(frame); });
  spinUntil([&] { return count == kFrames; });
  const double ms = t.nsecsElapsed() / 1e6;
  conn.disconnect();
  onThread(sender, [&] { sender->dropClients(); });
  return ms;
}

double directStart() {
  QProcess p;
  QElapsedTimer t;
  t.start();
  p.start(QM_FAKE_ENGINE, {"--port", "1", "--telemetry-port", "2", "--ready-json", "--fake-ready", "auto"});
  QByteArray out;
  spinUntil([&] {
    out += p.readAllStandardOutput();
    return out.contains("DAW_READY");
  });
  const double ms = t.nsecsElapsed() / 1e6;
  p.kill();
  p.waitForFinished();
  return ms;
}

double supervisorStart() {
  EngineSupervisor sup;
  EngineLaunchOptions o;
  o.enginePath = QM_FAKE_ENGINE;
  o.controlPort = 0;
  o.telemetryPort = 0;
  o.extraArgs = {"--fake-ready", "auto"};
  QElapsedTimer t;
  t.start();
  sup.start(o);
  bool ready = false;
  sup.waitUntilReady([&](bool) { ready = true; });
  spinUntil([&] { return ready; });
  const double ms = t.nsecsElapsed() / 1e6;
  bool stopped = false;
  sup.stop([&] { stopped = true; });
  spinUntil([&] { return stopped; });
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QThread thread;
  auto* sender = new Sender;
  sender->moveToThread(&thread);
  thread.start();
  quint16 port = 0;
  onThread(sender, [&] { port = sender->listen(); });
  Sender idleControl;
  const quint16 controlPort = idleControl.listen();
  const QByteArray frame = meterFrame();

  double bare = 1e300, conn = 1e300;
  // Best of five, alternating, so a busy machine hurts both sides alike.
  for (int round = 0; round < 5; ++round) {
    bare = std::min(bare, runBare(sender, &thread, port, frame));
    conn = std::min(conn, runConnection(sender, port, controlPort, frame));
  }
  std::printf("telemetry: bare client %.1f ms, connection %.1f ms for %d frames\n", bare, conn, kFrames);
  std::printf("ratio telemetry_vs_bare_client: %.3f\n", bare / conn);

  double direct = 0, supervised = 0;
  const int runs = 10;
  directStart();
  for (int i = 0; i < runs; ++i) {
    direct += directStart();
    supervised += supervisorStart();
  }
  direct /= runs;
  supervised /= runs;
  std::printf("start to ready: direct %.2f ms, supervisor %.2f ms\n", direct, supervised);
  std::printf("ratio supervisor_start_overhead_ms: %.2f\n", supervised - direct);
  std::printf("ratio supervisor_vs_direct_start: %.3f\n", direct / supervised);

  onThread(sender, [&] { delete sender; });
  thread.quit();
  thread.wait();
  return 0;
}
