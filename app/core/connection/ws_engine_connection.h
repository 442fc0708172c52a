#pragma once
// The engine link over two WebSockets: control (both ways) and telemetry (engine to app),
// each reconnecting on its own with back-off.

#include <QPointer>
#include <QWebSocket>

#include <functional>
#include <string>

#include "connection/engine_connection.h"

namespace qm::connection {

struct HandshakeResult {
  bool ok = false;
};

// The frames sent on every control connect and the verdict on the engine's version.
struct Handshake {
  static protocol::Frame clientHello();
  static std::vector<protocol::Frame> connectFrames();
  static HandshakeResult evaluate(const protocol::ProtocolVersionMsg& engine);
};

// Turns a socket error text into the reason shown and logged, token masked.
std::string describeSocketError(const std::string& errorText);

struct WsTimings {
  int initialDelayMs = 500;
  int maxDelayMs = 5000;
  int openTimeoutMs = 6000;
  int connectTimeoutMs = 5000;
};

class WsEngineConnection : public EngineConnectionBase {
 public:
  using Timings = WsTimings;
  // Opens one channel: a socket that is connecting to the address. The default sends the
  // token both as the query parameter and as the X-Daw-Token header of the upgrade.
  using Opener = std::function<QWebSocket*(const std::string& address, const std::optional<std::string>& token)>;

  WsEngineConnection(EngineTarget target, LogFn log, Timings timings = {}, Opener opener = {});
  ~WsEngineConnection() override;

  void connect() override;
  void disconnect() override;
  bool send(const protocol::Frame& frame) override;
  void reconnectTo(const EngineTarget& target);

  const EngineTarget& target() const { return target_; }
  bool isActive() const { return active_; }

 protected:
  void onProtocolMismatch() override;

 private:
  struct Chan {
    std::string name;
    bool control = false;
    int delayMs = 500;
    std::string address;
    QPointer<QWebSocket> socket;
    QTimer* reconnectTimer = nullptr;
    QTimer* openTimer = nullptr;
    bool opened = false;
  };

  void open(Chan& chan);
  void onOpened(Chan& chan, QWebSocket* socket);
  void handleClose(Chan& chan, QWebSocket* socket, const std::string& reason);
  void scheduleReconnect(Chan& chan);
  void teardown(Chan& chan);

  EngineTarget target_;
  Timings timings_;
  Opener opener_;
  Chan control_;
  Chan telemetry_;
  bool active_ = false;
};

}  // namespace qm::connection
