#pragma once
// The stream player's network rules: which root playlist URLs it accepts, which derived URLs
// share the root's origin, and the one HTTP GET every fetch of its own goes through.
#include <array>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "qm_hls/hls_uri.h"

namespace qm_hls {

// Result codes carried by the player's failures; the app matches their hexadecimal text.
inline constexpr uint32_t kHrAccessDenied = 0x80070005u;
inline constexpr uint32_t kHrAbort = 0x80004004u;
inline constexpr uint32_t kHrFail = 0x80004005u;
inline constexpr uint32_t kHrInvalidArg = 0x80070057u;

inline constexpr uint64_t kPlaylistLimit = 1048576;
inline constexpr uint64_t kInitSectionLimit = 4194304;
inline constexpr uint64_t kKeyLimit = 16;
inline constexpr uint64_t kSegmentLimit = 16777216;
inline constexpr const char* kHlsUserAgent = "Quillmere-HLS/1.0";

// The live playlist first, then the rolling DVR windows.
inline constexpr std::array<std::string_view, 9> kWindowPlaylistNames = {
    "/stream_live.m3u8", "/stream_30min.m3u8", "/stream_1hr.m3u8",
    "/stream_2hr.m3u8",  "/stream_4hr.m3u8",   "/stream_6hr.m3u8",
    "/stream_8hr.m3u8",  "/stream_10hr.m3u8",  "/stream_12hr.m3u8"};

// A failure carrying its result code.
class HlsError : public std::runtime_error {
 public:
  explicit HlsError(uint32_t code);
  uint32_t code() const { return code_; }

 private:
  uint32_t code_;
};

// "0x" and the code in upper-case hexadecimal without leading zeros.
std::string hresultText(uint32_t code);

bool isLoopbackHost(std::string_view host);
bool isAllowedRootUrl(const HlsUri& uri);
bool isSameOrigin(const HlsUri& root, const HlsUri& candidate);

// How the fetcher reaches servers. The defaults are the player's; tests add their own CA file
// and shorten the body deadline.
struct HttpGetOptions {
  std::string caFile;  // extra trust anchors; empty uses the system store
  std::chrono::milliseconds bodyDeadline{10000};
  std::chrono::milliseconds timeout{3000};
};

// One GET without redirects. Throws HlsError: kHrAccessDenied for a status outside 200..299,
// kHrAbort for a body over the limit or past the deadline, kHrFail for everything else.
std::string httpGet(const HlsUri& uri, std::string_view extraQuery, uint64_t limit,
                    const HttpGetOptions& options = {});

std::string fetchPlaylist(const HlsUri& uri, const HttpGetOptions& options = {});

}  // namespace qm_hls
