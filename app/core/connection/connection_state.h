#pragma once
// Where the engine listens and how the link to it is doing, as plain values.

#include <optional>
#include <string>
#include <string_view>

#include "persistence/app_settings.h"

namespace qm::connection {

// One enumeration for the settings document and the connection.
using ConnectionMode = persistence::ConnectionMode;

// The member whose name equals the text exactly, otherwise the fallback.
ConnectionMode parseConnectionMode(std::string_view text, ConnectionMode fallback = ConnectionMode::localProcess);
std::string toString(ConnectionMode mode);  // "ConnectionMode.localProcess"

enum class ConnectionStatus { idle, connecting, connected, reconnecting, failed, versionMismatch };
std::string toString(ConnectionStatus status);  // "ConnectionStatus.connected"

struct EngineTarget {
  std::string host = "127.0.0.1";
  int controlPort = 39999;
  int telemetryPort = 40000;
  int httpPort = 9846;
  std::optional<std::string> token;

  // ws://host:port with the token as the "token" query parameter; an IPv6 host given
  // in brackets keeps exactly one pair.
  std::string controlUri() const { return ws(controlPort); }
  std::string telemetryUri() const { return ws(telemetryPort); }
  std::string ws(int port) const;
  bool isLoopback() const;
  EngineTarget copyWith(std::string newHost, int newTelemetryPort) const;
  // Never shows the token itself.
  std::string toString() const;

  friend bool operator==(const EngineTarget&, const EngineTarget&) = default;
};

struct ConnectionSnapshot {
  ConnectionStatus status = ConnectionStatus::idle;
  std::optional<bool> protocolVersionOk;
  std::optional<int> serverProtocolVersion;
  bool telemetryConnected = false;
  int attempt = 0;
  bool everConnected = false;
  std::optional<std::string> lastError;
  std::optional<EngineTarget> target;

  std::string toString() const;
  friend bool operator==(const ConnectionSnapshot&, const ConnectionSnapshot&) = default;
};

// Replaces the value of every "token=" parameter with "***" so a token never reaches a
// log line or the screen.
std::string maskToken(std::string_view text);

}  // namespace qm::connection
