#pragma once
// Pairing links and typed host addresses: both directions between text and the ports and
// token of an engine on the local network.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::connection {

struct HostEntry {
  std::string host;
  int port = 39999;
  std::optional<int> telemetryPort;
  std::optional<int> httpPort;
  std::optional<std::string> token;
  std::string toString() const;  // never shows the token
  friend bool operator==(const HostEntry&, const HostEntry&) = default;
};

struct HostParseResult {
  std::optional<std::string> error;
  std::optional<HostEntry> entry;
};

using QueryParams = std::vector<std::pair<std::string, std::string>>;

std::string buildPairingLink(const std::string& host, int port, const QueryParams& query);
HostParseResult parseHostEntry(const std::string& text);
std::optional<std::string> pairingLinkScheme(const std::string& text);
bool isPairingLink(const std::string& text);
std::string rewriteLinkForUri(const std::string& text);

}  // namespace qm::connection
