#pragma once
// A parsed absolute URI as the stream player's rules see it: scheme, host, port, user name,
// password, path, query and fragment, each as written (an absent component is empty).
#include <optional>
#include <string>
#include <string_view>

namespace qm_hls {

struct HlsUri {
  std::string scheme;    // as written, without ":"
  std::string host;      // as written; an IPv6 literal keeps its brackets
  int port = 0;          // the explicit port, or the scheme's default (80, 443)
  bool explicitPort = false;
  std::string userName;
  std::string password;
  std::string path;      // begins with "/" for hierarchical URIs
  std::string query;     // with its leading "?", empty when absent
  std::string fragment;  // with its leading "#", empty when absent

  // The URI written out again; the port appears only when it was written.
  std::string absolute() const;
};

// The text with ASCII letters in lower case (schemes and hosts compare this way).
std::string asciiLower(std::string_view text);

// True when the text is well-formed UTF-8 (the player refuses text it cannot read as Unicode).
bool isValidUtf8(std::string_view text);

// Parses an absolute URI with an authority ("scheme://host/..."); none for anything else,
// for text that is not valid UTF-8, or for control characters and spaces.
std::optional<HlsUri> parseUri(std::string_view text);

// Resolves a written reference (absolute or relative) against a base URI.
std::optional<HlsUri> resolveUri(const HlsUri& base, std::string_view reference);

}  // namespace qm_hls
