#include "test_support.h"

#include <unistd.h>

#include <QHostAddress>

namespace qmtest {

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "connection_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* instance = new QCoreApplication(argc, argv);
  return *instance;
}

namespace {
// The application must exist before any test touches Qt.
[[maybe_unused]] QCoreApplication& ensureApp = app();
}  // namespace

bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > timeoutMs) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

namespace {

// A home, data, configuration and runtime folder of the test's own for the engine it starts.
void isolateHome(const QByteArray& d) {
  qputenv("HOME", d + "/home");
  qputenv("XDG_DATA_HOME", d + "/data-home");
  qputenv("XDG_CONFIG_HOME", d + "/config-home");
  qputenv("XDG_RUNTIME_DIR", d);
  qputenv("DAW_LEGACY_DIR", d + "/no-legacy");
  for (const char* name : {"DAW_DATA_DIR", "DAW_CONFIG", "DAW_PORT", "DAW_TELEMETRY_PORT", "QUILLMERE_ENGINE_PATH"}) qunsetenv(name);
}

}  // namespace

void isolateEngineEnvironment(const QByteArray& d, const QByteArray& instancePrefix) {
  isolateHome(d);
  qputenv("DAW_INSTANCE_NAME", instancePrefix + QByteArray::number(::getpid()));
}

std::optional<qm::connection::EngineTarget> startPrivateEngine(qm::connection::EngineSupervisor& supervisor, const QString& dir,
                                                               const QByteArray& instance, const std::string& program) {
  const QByteArray d = dir.toUtf8();
  isolateHome(d);
  qputenv("DAW_INSTANCE_NAME", instance);

  qm::connection::EngineLaunchOptions o;
  o.enginePath = program;
  o.controlPort = 0;
  o.telemetryPort = 0;
  o.dataDir = (d + "/engine-data").toStdString();
  o.extraArgs = {"--null-audio"};
  if (!supervisor.start(o)) return std::nullopt;
  std::optional<bool> ready;
  supervisor.waitUntilReady([&](bool r) { ready = r; });
  if (!waitUntil([&] { return ready.has_value(); }, 15000) || !*ready) return std::nullopt;
  return supervisor.status().target;
}

void spin(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

qm::protocol::MessagePtr decode(const QByteArray& frame) {
  // Engine-bound frames too, which decodeFrame refuses on the app side.
  const auto bytes = qm::protocol::ByteView(reinterpret_cast<const uint8_t*>(frame.constData()), static_cast<size_t>(frame.size()));
  if (bytes.size() < qm::protocol::kFrameHeaderSize) return nullptr;
  return qm::protocol::decodePayload(bytes[0], bytes.subspan(qm::protocol::kFrameHeaderSize));
}

FakeChannel::FakeChannel() : server_("fake-engine", QWebSocketServer::NonSecureMode) {
  server_.listen(QHostAddress::LocalHost, 0);
  QObject::connect(&server_, &QWebSocketServer::newConnection, this, [this] {
    while (QWebSocket* c = server_.nextPendingConnection()) {
      ++connections;
      clients_.push_back(c);
      requestUrls.push_back(c->requestUrl().toString());
      tokenHeaders.push_back(c->request().rawHeader("X-Daw-Token"));
      QObject::connect(c, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& d) { frames.push_back(d); });
      if (onClient) onClient(c);
    }
  });
}

void FakeChannel::sendToAll(const qm::protocol::ProtocolMessage& m) {
  for (QWebSocket* c : clients_) {
    if (c->state() == QAbstractSocket::ConnectedState) c->sendBinaryMessage(toBytes(m.encode()));
  }
}

void FakeChannel::closeAll() {
  for (QWebSocket* c : clients_) c->abort();
}

size_t FakeChannel::openClients() const {
  size_t n = 0;
  for (QWebSocket* c : clients_) n += c->state() == QAbstractSocket::ConnectedState;
  return n;
}

RefusingServer::RefusingServer(int status) {
  clock_.start();
  server_.listen(QHostAddress::LocalHost, 0);
  QObject::connect(&server_, &QTcpServer::newConnection, this, [this, status] {
    while (QTcpSocket* s = server_.nextPendingConnection()) {
      ++connections;
      attemptTimesMs.push_back(clock_.elapsed());
      QObject::connect(s, &QTcpSocket::readyRead, s, [s, status] {
        if (!s->readAll().contains("\r\n\r\n")) return;
        const QByteArray reason = status == 401 ? "Unauthorized" : status == 403 ? "Forbidden" : "Upgrade Required";
        s->write("HTTP/1.1 " + QByteArray::number(status) + " " + reason +
                 "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        s->disconnectFromHost();
      });
      QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    }
  });
}

}  // namespace qmtest
