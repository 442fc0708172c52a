#pragma once
// The gate every request of a playback passes: playlists are fetched, checked and rewritten by
// the player, keys are fetched with the session token, encrypted initialisation sections are
// decrypted and served in clear, and anything off the root's origin is refused.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "qm_hls/hls_fetch.h"
#include "qm_hls/hls_playlist.h"

namespace qm_hls {

enum class HlsResourceType : int {
  Manifest = 0,
  InitializationSegment = 1,
  MediaSegment = 2,
  Key = 3,
  InitializationVector = 4,
  MediaSegmentIndex = 5,
};

struct HlsDownloadAnswer {
  enum class Action {
    Reject,       // the download fails (E_ACCESSDENIED)
    PassThrough,  // the decoder fetches the resource itself
    Serve,        // the bytes below are the resource
  };
  Action action = Action::Reject;
  std::string bytes;
  std::string contentType;
};

// What one playback shares with its download handler.
struct HlsPlaybackState {
  HlsUri root;
  std::string tokenQuery;  // without its leading "?"; empty means no key is ever fetched
  std::mutex downloadStateLock;
  KeySet keys;
  InitSectionMap sections;
  HttpGetOptions fetchOptions;
};

// The player's fields the handler reads and writes without the player lock.
struct HlsCallbackFlags {
  std::atomic<bool>& acceptingCallbacks;
  std::atomic<int32_t>& inFlightCallbacks;
  std::atomic<double>& windowSeconds;
};

// Counts a callback in flight for as long as it runs; teardown waits for the count to reach 0.
struct HlsInFlightScope {
  explicit HlsInFlightScope(std::atomic<int32_t>& c) : counter(c) { counter.fetch_add(1); }
  ~HlsInFlightScope() { counter.fetch_sub(1); }
  HlsInFlightScope(const HlsInFlightScope&) = delete;
  HlsInFlightScope& operator=(const HlsInFlightScope&) = delete;
  std::atomic<int32_t>& counter;
};

HlsDownloadAnswer onDownloadRequested(HlsCallbackFlags flags, HlsPlaybackState& state, HlsResourceType type,
                                      std::string_view resourceUri);

// AES-128-CBC with PKCS#7 padding checked and removed; false for a key that is not 16 bytes,
// cipher text that is empty, not whole blocks or too long, or padding that does not check out.
bool decryptAes128Cbc(std::string_view cipherText, std::string_view key, const Iv& iv, std::string& plainText);

}  // namespace qm_hls
