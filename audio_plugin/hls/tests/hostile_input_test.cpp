// Mutated playlists through the playlist functions and random bytes through the decryption,
// under AddressSanitizer and UndefinedBehaviorSanitizer, for a few seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "qm_hls/hls_download.h"
#include "qm_hls/hls_playlist.h"

using namespace qm_hls;

namespace {

const char* const kSeeds[] = {
    "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:100\n#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k\",IV=0x0102\n"
    "#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:2.0,\ns0.m4s\n#EXT-X-MAP:URI=\"i2.mp4\"\n#EXTINF:2,\ns1.m4s\n",
    "#EXTM3U\r\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"a.m3u8\"\r\n#EXT-X-STREAM-INF:BANDWIDTH=1\r\nv.m3u8\r\n",
    "#EXTM3U\n#EXT-X-SESSION-KEY:METHOD=AES-128,URI=\"../keys/x\",KEYFORMAT=identity\n#EXTINF:,\n",
};

}  // namespace

TEST(HlsHostileInput, MutatedPlaylistsAndCipherText) {
  std::mt19937 rng(12345);
  const HlsUri root = parseUri("https://h.example/streams/s/stream_live.m3u8").value();
  const std::string alphabet = "#:=,\"\r\n \t0xX/.?AES-128KEYMAPURIEXTINF";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  size_t rounds = 0;
  while (std::chrono::steady_clock::now() < end) {
    std::string text = kSeeds[rng() % std::size(kSeeds)];
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = rng() % text.size();
      switch (rng() % 4) {
        case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: text.insert(at, 1, static_cast<char>(rng())); break;
        case 2: text.erase(at, 1 + rng() % 4); break;
        default: text.insert(at, text.substr(rng() % text.size(), rng() % 16)); break;
      }
    }
    KeySet keys;
    InitSectionMap sections;
    findAttribute(text, "URI");
    sumSegmentDurations(text);
    collectChildPlaylists(text, root, root);
    registerKeys(text, root, root, keys);
    rewriteEncryptedInitSections(text);
    registerInitSections(text, root, root, sections);
    resolveUri(root, text.substr(0, 64));

    std::string cipher(16 * (rng() % 5) + (rng() % 4 == 0 ? rng() % 16 : 0), '\0');
    for (char& c : cipher) c = static_cast<char>(rng());
    std::string key(rng() % 8 == 0 ? 15 : 16, '\0');
    for (char& c : key) c = static_cast<char>(rng());
    Iv iv{};
    for (auto& b : iv) b = static_cast<uint8_t>(rng());
    std::string plain;
    decryptAes128Cbc(cipher, key, iv, plain);
    ++rounds;
  }
  EXPECT_GT(rounds, 100u);
}
