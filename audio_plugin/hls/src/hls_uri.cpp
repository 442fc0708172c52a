#include "qm_hls/hls_uri.h"

#include <cctype>
#include <charconv>
#include <vector>

namespace qm_hls {

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

std::string lower(std::string_view s) { return asciiLower(s); }

int defaultPort(std::string_view scheme) {
  const std::string s = lower(scheme);
  if (s == "https") return 443;
  if (s == "http") return 80;
  return 0;
}

bool hasForbiddenCharacter(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7F) return true;
  }
  return false;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view path) {
  std::vector<std::string> segments;
  const bool absolute = !path.empty() && path.front() == '/';
  std::string_view rest = absolute ? path.substr(1) : path;
  bool trailingSlash = false;
  while (true) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (segment == ".") {
      trailingSlash = last;
    } else if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      trailingSlash = last;
    } else {
      segments.emplace_back(segment);
      trailingSlash = false;
    }
    if (last) break;
    rest = rest.substr(slash + 1);
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i) out += '/';
    out += segments[i];
  }
  if (trailingSlash && (out.empty() || out.back() != '/')) out += '/';
  return out;
}

}  // namespace

std::string HlsUri::absolute() const {
  std::string out = scheme + "://";
  if (!userName.empty() || !password.empty()) {
    out += userName;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  if (explicitPort) out += ":" + std::to_string(port);
  out += path + query + fragment;
  return out;
}

bool isValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::optional<HlsUri> parseUri(std::string_view text) {
  if (text.empty() || !isValidUtf8(text) || hasForbiddenCharacter(text)) return std::nullopt;
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  HlsUri uri;
  uri.scheme = std::string(text.substr(0, colon));
  if (!std::isalpha(static_cast<unsigned char>(uri.scheme[0]))) return std::nullopt;
  for (char c : uri.scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);

  const size_t hashAt = rest.find('#');
  if (hashAt != std::string_view::npos) {
    uri.fragment = std::string(rest.substr(hashAt));
    rest = rest.substr(0, hashAt);
  }
  const size_t queryAt = rest.find('?');
  if (queryAt != std::string_view::npos) {
    uri.query = std::string(rest.substr(queryAt));
    rest = rest.substr(0, queryAt);
  }
  const size_t pathAt = rest.find('/');
  std::string_view authority = rest.substr(0, pathAt);
  uri.path = pathAt == std::string_view::npos ? "/" : removeDotSegments(rest.substr(pathAt));

  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userInfo = authority.substr(0, at);
    const size_t split = userInfo.find(':');
    uri.userName = std::string(userInfo.substr(0, split));
    if (split != std::string_view::npos) uri.password = std::string(userInfo.substr(split + 1));
    authority = authority.substr(at + 1);
  }
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    uri.host = std::string(authority.substr(0, close + 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portText = after.substr(1);
    }
  } else {
    const size_t portColon = authority.rfind(':');
    uri.host = std::string(authority.substr(0, portColon));
    if (portColon != std::string_view::npos) portText = authority.substr(portColon + 1);
  }
  uri.port = defaultPort(uri.scheme);
  if (!portText.empty()) {
    int port = 0;
    const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (ec != std::errc() || end != portText.data() + portText.size() || port < 0 || port > 65535) {
      return std::nullopt;
    }
    uri.port = port;
    uri.explicitPort = true;
  }
  return uri;
}

std::optional<HlsUri> resolveUri(const HlsUri& base, std::string_view reference) {
  if (!isValidUtf8(reference) || hasForbiddenCharacter(reference)) return std::nullopt;
  // A reference with its own scheme is absolute.
  const size_t firstDelimiter = reference.find_first_of(":/?#");
  if (firstDelimiter != std::string_view::npos && reference[firstDelimiter] == ':' && firstDelimiter > 0) {
    return parseUri(reference);
  }
  if (reference.substr(0, 2) == "//") return parseUri(base.scheme + ":" + std::string(reference));

  HlsUri out = base;
  out.fragment.clear();
  std::string_view rest = reference;
  const size_t hashAt = rest.find('#');
  if (hashAt != std::string_view::npos) {
    out.fragment = std::string(rest.substr(hashAt));
    rest = rest.substr(0, hashAt);
  }
  const size_t queryAt = rest.find('?');
  const std::string_view refPath = rest.substr(0, queryAt);
  const std::string refQuery = queryAt == std::string_view::npos ? "" : std::string(rest.substr(queryAt));
  if (refPath.empty()) {
    if (queryAt != std::string_view::npos) out.query = refQuery;
    return out;
  }
  out.query = refQuery;
  if (refPath.front() == '/') {
    out.path = removeDotSegments(refPath);
  } else {
    const size_t lastSlash = base.path.rfind('/');
    const std::string merged =
        (lastSlash == std::string::npos ? std::string("/") : base.path.substr(0, lastSlash + 1)) + std::string(refPath);
    out.path = removeDotSegments(merged);
  }
  return out;
}

}  // namespace qm_hls
