#include "connection/connection_state.h"

#include <regex>

#include "protocol/handshake.h"

namespace qm::connection {

ConnectionMode parseConnectionMode(std::string_view text, ConnectionMode fallback) {
  if (text == "localProcess") return ConnectionMode::localProcess;
  if (text == "localFfi") return ConnectionMode::localFfi;
  if (text == "remote") return ConnectionMode::remote;
  return fallback;
}

std::string toString(ConnectionMode mode) {
  switch (mode) {
    case ConnectionMode::localProcess: return "ConnectionMode.localProcess";
    case ConnectionMode::localFfi: return "ConnectionMode.localFfi";
    case ConnectionMode::remote: return "ConnectionMode.remote";
  }
  return "ConnectionMode.?";
}

std::string toString(ConnectionStatus status) {
  static const char* names[] = {"idle", "connecting", "connected", "reconnecting", "failed", "versionMismatch"};
  return std::string("ConnectionStatus.") + names[static_cast<int>(status)];
}

std::string EngineTarget::ws(int port) const {
  std::string h = host;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  const std::string address = "ws://" + h + ":" + std::to_string(port);
  return protocol::withSessionToken(address, token.value_or(""));
}

bool EngineTarget::isLoopback() const {
  return host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]";
}

EngineTarget EngineTarget::copyWith(std::string newHost, int newTelemetryPort) const {
  EngineTarget t = *this;
  t.host = std::move(newHost);
  t.telemetryPort = newTelemetryPort;
  return t;
}

std::string EngineTarget::toString() const {
  return "EngineTarget(" + host + ":" + std::to_string(controlPort) + "/" + std::to_string(telemetryPort) +
         ", http " + std::to_string(httpPort) + ", token: " + (token ? "***" : "none") + ")";
}

std::string ConnectionSnapshot::toString() const {
  return "ConnectionSnapshot(" + connection::toString(status) + ", versionOk: " +
         (protocolVersionOk ? (*protocolVersionOk ? "true" : "false") : "null") +
         ", telemetry: " + (telemetryConnected ? "true" : "false") + ", attempt: " + std::to_string(attempt) +
         ", error: " + lastError.value_or("null") + ")";
}

std::string maskToken(std::string_view text) {
  static const std::regex token(R"re(token=[^&\s)"]+)re");
  return std::regex_replace(std::string(text), token, "token=***");
}

}  // namespace qm::connection
