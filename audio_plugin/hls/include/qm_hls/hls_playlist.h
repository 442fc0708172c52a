#pragma once
// The player's own reading of HLS playlists: the whole tree is checked before playback, the
// AES-128 keys a stream may use are learnt, the seekable window is measured, and encrypted
// initialisation sections are moved out from under their key tag so the player can serve
// them decrypted.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qm_hls/hls_fetch.h"
#include "qm_hls/hls_uri.h"

namespace qm_hls {

using Iv = std::array<uint8_t, 16>;

struct InitSectionRecord {
  std::string uri;     // as written in the playlist
  std::string keyUri;  // as written in the covering key tag
  Iv iv{};
};

struct InitSectionEntry {
  std::string keyUri;  // absolute
  Iv iv{};
};

using KeySet = std::unordered_set<std::string>;                           // absolute key URIs
using InitSectionMap = std::unordered_map<std::string, InitSectionEntry>;  // by absolute section URI
using VisitedSet = std::unordered_set<std::string>;                       // absolute playlist URIs

inline constexpr size_t kMaxChildPlaylists = 32;
inline constexpr size_t kMaxTreePlaylists = 32;
inline constexpr int kMaxTreeDepth = 4;

// Keys are served only from paths under "/keys/".
bool isKeyPath(const HlsUri& uri);

std::string findAttribute(std::string_view attributes, std::string_view name);
double sumSegmentDurations(std::string_view text);
std::optional<std::vector<HlsUri>> collectChildPlaylists(std::string_view text, const HlsUri& playlistUri,
                                                         const HlsUri& rootUri);
bool registerKeys(std::string_view text, const HlsUri& playlistUri, const HlsUri& rootUri, KeySet& keys);

// Fetches children with the given fetcher options; a fetch failure is raised as HlsError.
bool prefetchPlaylistTree(std::string_view text, const HlsUri& playlistUri, const HlsUri& rootUri, KeySet& keys,
                          VisitedSet& visited, int depth, const HttpGetOptions& options = {});

struct RewrittenPlaylist {
  std::string text;
  std::vector<InitSectionRecord> records;
};
std::optional<RewrittenPlaylist> rewriteEncryptedInitSections(std::string_view text);
std::optional<std::string> registerInitSections(std::string_view text, const HlsUri& playlistUri,
                                                const HlsUri& rootUri, InitSectionMap& sections);

}  // namespace qm_hls
