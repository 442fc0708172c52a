#include "qm_hls/hls_fetch.h"

#include <httplib.h>

#include <cctype>
#include <cstdio>

namespace qm_hls {

namespace {

std::string lower(std::string_view s) { return asciiLower(s); }

bool schemeAllowed(const HlsUri& uri) {
  const std::string scheme = lower(uri.scheme);
  return scheme == "https" || (scheme == "http" && isLoopbackHost(uri.host));
}

}  // namespace

HlsError::HlsError(uint32_t code) : std::runtime_error(hresultText(code)), code_(code) {}

std::string hresultText(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", code);
  return text;
}

bool isLoopbackHost(std::string_view host) {
  const std::string h = lower(host);
  if (h == "localhost" || h == "127.0.0.1" || h == "[::1]" || h == "::1") return true;
  if (h.rfind("127.", 0) != 0) return false;
  for (size_t i = 4; i < h.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(h[i])) && h[i] != '.') return false;
  }
  return true;
}

bool isAllowedRootUrl(const HlsUri& uri) {
  if (!schemeAllowed(uri) || uri.host.empty()) return false;
  if (!uri.userName.empty() || !uri.password.empty() || !uri.query.empty() || !uri.fragment.empty()) {
    return false;
  }
  const std::string& path = uri.path;
  std::string_view window;
  for (std::string_view name : kWindowPlaylistNames) {
    if (path.size() > name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0) {
      window = name;
      break;
    }
  }
  if (window.empty()) return false;
  constexpr std::string_view kPrefix = "/streams/";
  if (path.size() < kPrefix.size() || path.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  const size_t windowAt = path.size() - window.size();
  if (windowAt <= kPrefix.size()) return false;  // no stream id
  // The stream id is one path segment: the first "/" after it starts the window name.
  return path.find('/', kPrefix.size()) == windowAt;
}

bool isSameOrigin(const HlsUri& root, const HlsUri& candidate) {
  if (!schemeAllowed(candidate)) return false;
  if (!candidate.userName.empty() || !candidate.password.empty() || !candidate.fragment.empty()) return false;
  if (lower(candidate.scheme) != lower(root.scheme)) return false;
  if (lower(candidate.host) != lower(root.host)) return false;
  return candidate.port == root.port;
}

std::string httpGet(const HlsUri& uri, std::string_view extraQuery, uint64_t limit,
                    const HttpGetOptions& options) {
  std::string target = uri.path + uri.query;
  if (!extraQuery.empty()) {
    target += uri.query.empty() ? "?" : "&";
    target += extraQuery;
  }
  const bool secure = lower(uri.scheme) == "https";
  httplib::Client client((secure ? "https://" : "http://") + uri.host + ":" + std::to_string(uri.port));
  if (!client.is_valid()) throw HlsError(kHrFail);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options.timeout);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(options.timeout - seconds);
  client.set_connection_timeout(seconds.count(), micros.count());
  client.set_read_timeout(seconds.count(), micros.count());
  client.set_write_timeout(seconds.count(), micros.count());
  client.set_follow_location(false);
  client.set_keep_alive(false);
  if (secure) {
    client.enable_server_certificate_verification(true);
    if (!options.caFile.empty()) client.set_ca_cert_path(options.caFile);
  }

  uint32_t refusal = 0;
  std::string body;
  body.reserve(4096);
  const auto deadline = std::chrono::steady_clock::now() + options.bodyDeadline;
  const httplib::Headers headers = {{"User-Agent", kHlsUserAgent}};
  auto result = client.Get(
      target, headers,
      [&](const httplib::Response& response) {
        if (response.status < 200 || response.status > 299) {
          refusal = kHrAccessDenied;
          return false;
        }
        return true;
      },
      [&](const char* data, size_t length) {
        if (std::chrono::steady_clock::now() >= deadline || body.size() + length > limit) {
          refusal = kHrAbort;
          return false;
        }
        body.append(data, length);
        return true;
      });
  if (refusal != 0) throw HlsError(refusal);
  if (!result) throw HlsError(kHrFail);
  if (result->status < 200 || result->status > 299) throw HlsError(kHrAccessDenied);
  if (std::chrono::steady_clock::now() >= deadline) throw HlsError(kHrAbort);
  return body;
}

std::string fetchPlaylist(const HlsUri& uri, const HttpGetOptions& options) {
  return httpGet(uri, {}, kPlaylistLimit, options);
}

}  // namespace qm_hls
