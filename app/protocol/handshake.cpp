#include "protocol/handshake.h"

#include <vector>

#include "protocol/message_type.h"

namespace qm::protocol {

std::optional<std::string> protocolVersionError(int64_t engineVersion) {
  if (engineVersion == kProtocolVersion) return std::nullopt;
  return "This engine speaks protocol version " + std::to_string(engineVersion) + "; this app needs " +
         std::to_string(kProtocolVersion) + ". " +
         (engineVersion > kProtocolVersion ? "Update the app" : "Update the engine") + ".";
}

namespace {
std::string percentEncode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}
}  // namespace

std::string withSessionToken(std::string_view address, std::string_view token) {
  if (token.empty()) return std::string(address);
  std::string_view fragment;
  if (const size_t hash = address.find('#'); hash != std::string_view::npos) {
    fragment = address.substr(hash);
    address = address.substr(0, hash);
  }
  std::string_view base = address, query;
  if (const size_t q = address.find('?'); q != std::string_view::npos) {
    base = address.substr(0, q);
    query = address.substr(q + 1);
  }
  const std::string param = "token=" + percentEncode(token);
  std::vector<std::string> parts;
  bool placed = false;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (part.empty()) continue;
    if (part.substr(0, part.find('=')) == "token") {
      if (!placed) parts.push_back(param);
      placed = true;
    } else {
      parts.emplace_back(part);
    }
  }
  if (!placed) parts.push_back(param);
  std::string out(base);
  for (size_t i = 0; i < parts.size(); ++i) {
    out += i ? '&' : '?';
    out += parts[i];
  }
  out += fragment;
  return out;
}

}  // namespace qm::protocol
