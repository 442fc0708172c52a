#include "connection/ws_engine_connection.h"

#include <QNetworkRequest>
#include <QUrl>

#include <regex>

#include "protocol/handshake.h"

namespace qm::connection {

protocol::Frame Handshake::clientHello() {
  protocol::ProtocolVersionMsg hello;
  hello.version = protocol::kProtocolVersion;
  return hello.encode();
}

std::vector<protocol::Frame> Handshake::connectFrames() {
  return {clientHello(), protocol::C2S_RequestFullState{}.encode(), protocol::C2S_RequestNetworkInfo{}.encode()};
}

HandshakeResult Handshake::evaluate(const protocol::ProtocolVersionMsg& engine) {
  return {engine.version == protocol::kProtocolVersion};
}

std::string describeSocketError(const std::string& errorText) {
  static const std::regex denied("status code: 40[13]");
  static const std::regex upgrade("status code: 426");
  if (std::regex_search(errorText, denied)) return "Access denied: check the connection token";
  if (std::regex_search(errorText, upgrade)) return "The engine refused the connection (upgrade required)";
  return maskToken(errorText);
}

namespace {

QWebSocket* defaultOpener(const std::string& address, const std::optional<std::string>& token, int connectTimeoutMs) {
  auto* socket = new QWebSocket;
  QNetworkRequest request(QUrl(QString::fromStdString(address)));
  if (token && !token->empty()) request.setRawHeader("X-Daw-Token", QByteArray::fromStdString(*token));
  // The TCP connect and the upgrade together may take this long; the socket then
  // reports a time-out like any other failure.
  auto* timer = new QTimer(socket);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, socket, [socket] {
    if (socket->state() != QAbstractSocket::ConnectedState) socket->abort();
  });
  QObject::connect(socket, &QWebSocket::connected, timer, &QTimer::stop);
  timer->start(connectTimeoutMs);
  socket->open(request);
  return socket;
}

}  // namespace

WsEngineConnection::WsEngineConnection(EngineTarget target, LogFn log, Timings timings, Opener opener)
    : EngineConnectionBase(std::move(log)), target_(std::move(target)), timings_(timings), opener_(std::move(opener)) {
  if (!opener_) {
    const int timeout = timings_.connectTimeoutMs;
    opener_ = [timeout](const std::string& a, const std::optional<std::string>& t) { return defaultOpener(a, t, timeout); };
  }
  control_.name = "control";
  control_.control = true;
  telemetry_.name = "telemetry";
  ConnectionSnapshot first;
  first.target = target_;
  setState(first);
}

WsEngineConnection::~WsEngineConnection() {
  active_ = false;
  teardown(control_);
  teardown(telemetry_);
}

void WsEngineConnection::connect() {
  if (active_) return;
  active_ = true;
  updateState([&](ConnectionSnapshot& s) {
    s.status = s.everConnected ? ConnectionStatus::reconnecting : ConnectionStatus::connecting;
    s.target = target_;
    s.attempt = 0;
    s.lastError.reset();
    s.protocolVersionOk.reset();
  });
  control_.delayMs = timings_.initialDelayMs;
  telemetry_.delayMs = timings_.initialDelayMs;
  control_.address = target_.controlUri();
  telemetry_.address = target_.telemetryUri();
  open(control_);
  open(telemetry_);
}

void WsEngineConnection::open(Chan& chan) {
  if (!active_) return;
  if (chan.reconnectTimer) {
    chan.reconnectTimer->stop();
    chan.reconnectTimer->deleteLater();
    chan.reconnectTimer = nullptr;
  }
  QWebSocket* socket = nullptr;
  try {
    socket = opener_(chan.address, target_.token);
  } catch (const std::exception& e) {
    handleClose(chan, nullptr, "connect failed: " + describeSocketError(e.what()));
    return;
  }
  if (!socket) {
    handleClose(chan, nullptr, "connect failed: no socket");
    return;
  }
  chan.socket = socket;
  chan.opened = false;
  if (chan.openTimer) chan.openTimer->deleteLater();
  chan.openTimer = new QTimer;
  chan.openTimer->setSingleShot(true);
  QObject::connect(chan.openTimer, &QTimer::timeout, context(), [this, &chan, socket] {
    if (chan.socket == socket && !chan.opened) handleClose(chan, socket, "connect timed out");
  });
  chan.openTimer->start(timings_.openTimeoutMs);

  QObject::connect(socket, &QWebSocket::connected, context(), [this, &chan, socket] {
    if (chan.socket == socket && active_) onOpened(chan, socket);
  });
  QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), context(),
                   [this, &chan, socket](QAbstractSocket::SocketError) {
                     handleClose(chan, socket, describeSocketError(socket->errorString().toStdString()));
                   });
  QObject::connect(socket, &QWebSocket::disconnected, context(), [this, &chan, socket] {
    if (chan.opened) {
      handleClose(chan, socket, "closed");
      return;
    }
    // A connect that never opened: Qt 6.4 reports it as disconnected before the error that
    // says why, so the reason is taken from the socket, now or once the error has come.
    if (socket->error() != QAbstractSocket::UnknownSocketError) {
      handleClose(chan, socket, describeSocketError(socket->errorString().toStdString()));
      return;
    }
    QTimer::singleShot(0, context(), [this, &chan, guarded = QPointer<QWebSocket>(socket)] {
      if (!guarded || chan.socket != guarded) return;  // the error has already closed it
      const bool known = guarded->error() != QAbstractSocket::UnknownSocketError;
      handleClose(chan, guarded, known ? describeSocketError(guarded->errorString().toStdString()) : "closed");
    });
  });
  QObject::connect(socket, &QWebSocket::binaryMessageReceived, context(), [this, &chan, socket](const QByteArray& data) {
    if (chan.socket != socket) return;
    const protocol::ByteView bytes(reinterpret_cast<const uint8_t*>(data.constData()), static_cast<size_t>(data.size()));
    try {
      if (chan.control) {
        handleControlBytes(bytes);
      } else {
        handleTelemetryBytes(bytes);
      }
    } catch (const std::exception& e) {
      log(chan.name + ": inbound handler threw: " + e.what());
    }
  });
  QObject::connect(socket, &QWebSocket::textMessageReceived, context(), [this, &chan, socket](const QString&) {
    if (chan.socket == socket) handleTextMessage();
  });
}

void WsEngineConnection::onOpened(Chan& chan, QWebSocket*) {
  if (chan.openTimer) chan.openTimer->stop();
  chan.opened = true;
  chan.delayMs = timings_.initialDelayMs;
  if (chan.control) {
    updateState([](ConnectionSnapshot& s) {
      s.status = ConnectionStatus::connected;
      s.everConnected = true;
      s.attempt = 0;
      s.lastError.reset();
      s.protocolVersionOk.reset();
      s.serverProtocolVersion.reset();
    });
    for (const auto& frame : Handshake::connectFrames()) send(frame);
  } else {
    updateState([](ConnectionSnapshot& s) { s.telemetryConnected = true; });
  }
}

void WsEngineConnection::handleClose(Chan& chan, QWebSocket* socket, const std::string& reason) {
  if (socket ? chan.socket != socket : !chan.socket.isNull()) return;
  const bool wasOpened = chan.opened;
  teardown(chan);
  if (chan.control) {
    if (!active_) return;
    if (!wasOpened && reason.rfind("Access denied", 0) == 0) {
      active_ = false;
      teardown(telemetry_);
      failPendingUploads("access denied");
      log("control: " + reason);
      updateState([&](ConnectionSnapshot& s) {
        s.status = ConnectionStatus::failed;
        s.telemetryConnected = false;
        s.lastError = reason;
        s.protocolVersionOk.reset();
      });
      return;
    }
    updateState([&](ConnectionSnapshot& s) {
      s.status = ConnectionStatus::reconnecting;
      s.protocolVersionOk.reset();
      if (wasOpened) {
        s.attempt = 1;
        s.lastError = "Connection lost";
      } else {
        s.attempt += 1;
        s.lastError = reason;
      }
    });
    failPendingUploads("connection lost");
  } else {
    updateState([](ConnectionSnapshot& s) { s.telemetryConnected = false; });
  }
  if (active_) scheduleReconnect(chan);
}

void WsEngineConnection::scheduleReconnect(Chan& chan) {
  if (chan.reconnectTimer) return;
  chan.reconnectTimer = new QTimer;
  chan.reconnectTimer->setSingleShot(true);
  QTimer* timer = chan.reconnectTimer;
  QObject::connect(timer, &QTimer::timeout, context(), [this, &chan, timer] {
    if (chan.reconnectTimer != timer) return;
    chan.reconnectTimer = nullptr;
    timer->deleteLater();
    chan.delayMs = std::min(chan.delayMs * 2, timings_.maxDelayMs);
    open(chan);
  });
  timer->start(chan.delayMs);
}

void WsEngineConnection::teardown(Chan& chan) {
  for (QTimer** t : {&chan.reconnectTimer, &chan.openTimer}) {
    if (*t) {
      (*t)->stop();
      (*t)->deleteLater();
      *t = nullptr;
    }
  }
  QWebSocket* socket = chan.socket.data();
  chan.socket.clear();
  chan.opened = false;
  if (socket) {
    // No late report of this socket may reach the channel again.
    QObject::disconnect(socket, nullptr, context(), nullptr);
    socket->abort();
    socket->deleteLater();
  }
}

bool WsEngineConnection::send(const protocol::Frame& frame) {
  if (control_.socket && control_.opened) {
    const QByteArray data(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size()));
    if (control_.socket->sendBinaryMessage(data) != data.size() && !data.isEmpty()) {
      log("send failed: socket refused the frame");
      return false;
    }
    return true;
  }
  log("send() while not connected; dropping frame");
  return false;
}

void WsEngineConnection::disconnect() {
  const bool wasActive = active_;
  active_ = false;
  teardown(control_);
  teardown(telemetry_);
  failPendingUploads("disconnected");
  if (wasActive || state().status != ConnectionStatus::idle) {
    updateState([](ConnectionSnapshot& s) {
      s.telemetryConnected = false;
      if (s.status == ConnectionStatus::versionMismatch) return;
      s.status = ConnectionStatus::idle;
      s.attempt = 0;
    });
  }
}

void WsEngineConnection::reconnectTo(const EngineTarget& target) {
  disconnect();
  target_ = target;
  updateState([&](ConnectionSnapshot& s) {
    s.target = target_;
    s.protocolVersionOk.reset();
    s.serverProtocolVersion.reset();
    s.status = ConnectionStatus::idle;
  });
  connect();
}

void WsEngineConnection::onProtocolMismatch() {
  if (!active_) return;
  active_ = false;
  teardown(control_);
  teardown(telemetry_);
  failPendingUploads("protocol version mismatch");
  const int version = state().serverProtocolVersion.value_or(0);
  updateState([&](ConnectionSnapshot& s) {
    s.status = ConnectionStatus::versionMismatch;
    s.telemetryConnected = false;
    s.lastError = protocol::protocolVersionError(version).value_or("");
  });
}

}  // namespace qm::connection
