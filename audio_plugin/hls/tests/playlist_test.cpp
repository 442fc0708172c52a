#include <gtest/gtest.h>

#include "loopback_server.h"
#include "qm_hls/hls_playlist.h"

using namespace qm_hls;

namespace {

HlsUri uri(const std::string& text) { return parseUri(text).value(); }

const HlsUri kRoot = uri("https://cdn.example.com/streams/s1/stream_live.m3u8");

std::string masterWithVariants(int count, const std::string& prefix = "v") {
  std::string text = "#EXTM3U\n";
  for (int i = 0; i < count; ++i) text += "#EXT-X-STREAM-INF:BANDWIDTH=1\n" + prefix + std::to_string(i) + ".m3u8\n";
  return text;
}

}  // namespace

TEST(HlsPlaylist, FindAttribute) {
  const std::string list = "METHOD=AES-128,URI=\"k,1\",IV=0x01";
  EXPECT_EQ(findAttribute(list, "METHOD"), "AES-128");
  EXPECT_EQ(findAttribute(list, "URI"), "k,1");
  EXPECT_EQ(findAttribute(list, "IV"), "0x01");
  EXPECT_EQ(findAttribute(list, "KEYFORMAT"), "");
  const std::string broken = "METHOD=AES-128,URI=\"k,IV=0x01";
  EXPECT_EQ(findAttribute(broken, "METHOD"), "AES-128");
  EXPECT_EQ(findAttribute(broken, "IV"), "");
  EXPECT_EQ(findAttribute("A=1,A=2", "A"), "1");
}

TEST(HlsPlaylist, SegmentDurations) {
  EXPECT_DOUBLE_EQ(sumSegmentDurations("#EXTM3U\n#EXTINF:2.000,\na.ts\n#EXTINF: 1.5,\nb.ts\n#EXTINF:x\n"), 3.5);
  EXPECT_DOUBLE_EQ(sumSegmentDurations("#EXTM3U\n"), 0.0);
}

TEST(HlsPlaylist, RegisterKeysCases) {
  struct Case {
    const char* keyLine;
    bool ok;
  };
  const Case cases[] = {
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/1\"", true},
      {"#ext-x-key:METHOD=AES-128,URI=\"/keys/1\"", true},
      {"#EXT-X-SESSION-KEY:METHOD=AES-128,URI=\"/keys/1\"", true},
      {"#EXT-X-KEY:METHOD=NONE", true},
      {"#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"/keys/1\"", false},
      {"#EXT-X-KEY:URI=\"/keys/1\"", false},
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/1\",KEYFORMAT=\"identity\"", true},
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/1\",KEYFORMAT=identity", true},
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/1\",KEYFORMAT=\"com.apple.streamingkeydelivery\"", false},
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"/key/1\"", false},
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"/a/keys/1\"", false},
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"https://other.example.com/keys/1\"", false},
      {"#EXT-X-KEY:METHOD=AES-128", false},
  };
  for (const auto& c : cases) {
    KeySet keys;
    const std::string text = std::string("#EXTM3U\n") + c.keyLine + "\r\n#EXTINF:2,\nseg.ts\n";
    EXPECT_EQ(registerKeys(text, kRoot, kRoot, keys), c.ok) << c.keyLine;
    if (c.ok && std::string(c.keyLine).find("/keys/1") != std::string::npos) {
      EXPECT_EQ(keys.count("https://cdn.example.com/keys/1"), 1u) << c.keyLine;
    }
  }
  KeySet keys;
  EXPECT_FALSE(registerKeys("#EXTM", kRoot, kRoot, keys));
  EXPECT_FALSE(registerKeys("#EXTINF:2,\nseg.ts\n", kRoot, kRoot, keys));
}

TEST(HlsPlaylist, ChildPlaylists) {
  EXPECT_EQ(collectChildPlaylists(masterWithVariants(32), kRoot, kRoot)->size(), 32u);
  EXPECT_FALSE(collectChildPlaylists(masterWithVariants(33), kRoot, kRoot).has_value());

  const std::string text =
      "#EXTM3U\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"audio/en.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",URI=\"subs.m3u8\"\n"
      "  #EXT-X-STREAM-INF:BANDWIDTH=1\r\n"
      "\t hi.m3u8  \n"
      "orphan.m3u8\n";
  const auto children = collectChildPlaylists(text, kRoot, kRoot);
  ASSERT_TRUE(children.has_value());
  ASSERT_EQ(children->size(), 2u);
  EXPECT_EQ((*children)[0].absolute(), "https://cdn.example.com/streams/s1/audio/en.m3u8");
  EXPECT_EQ((*children)[1].absolute(), "https://cdn.example.com/streams/s1/hi.m3u8");

  EXPECT_FALSE(collectChildPlaylists("#EXTM3U\n#EXT-X-STREAM-INF:B=1\nhttps://evil.example/x.m3u8\n", kRoot, kRoot));
  EXPECT_TRUE(collectChildPlaylists("#EXTM3U\n#EXTINF:2,\nseg.ts\n", kRoot, kRoot)->empty());
}

TEST(HlsPlaylist, PrefetchTreeLimits) {
  test::LoopbackServer server;
  server.server.Get(R"(/streams/s1/(v|w)\d+\.m3u8)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k\"\n#EXTINF:2,\nseg.ts\n",
                    "application/vnd.apple.mpegurl");
  });
  server.start();
  const HlsUri root = uri(server.base() + "/streams/s1/stream_live.m3u8");
  auto prefetch = [&](const std::string& text) {
    KeySet keys;
    VisitedSet visited{root.absolute()};
    return prefetchPlaylistTree(text, root, root, keys, visited, 0);
  };
  EXPECT_TRUE(prefetch(masterWithVariants(31)));
  EXPECT_FALSE(prefetch(masterWithVariants(32)));
  const size_t before = server.requests().size();
  EXPECT_TRUE(prefetch("#EXTM3U\n#EXT-X-STREAM-INF:B=1\nw1.m3u8\n#EXT-X-STREAM-INF:B=2\nw1.m3u8\n"));
  EXPECT_EQ(server.requests().size(), before + 1);  // the same variant is fetched once
}

TEST(HlsPlaylist, RewriteInitSections) {
  // Key line directly followed by a map: the map moves before the key.
  {
    const auto r = rewriteEncryptedInitSections(
        "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k\",IV=0X1\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:2,\ns0.m4s\n");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->text,
              "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k\",IV=0X1\n#EXTINF:2,\ns0.m4s\n");
    ASSERT_EQ(r->records.size(), 1u);
    EXPECT_EQ(r->records[0].uri, "init.mp4");
    EXPECT_EQ(r->records[0].keyUri, "/keys/k");
    Iv one{};
    one[15] = 1;
    EXPECT_EQ(r->records[0].iv, one);
  }
  // Media sequence 100, key without IV, two segments, then a map.
  {
    const auto r = rewriteEncryptedInitSections(
        "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:100\n#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k\"\n#EXTINF:2,\ns0.m4s\n"
        "#EXTINF:2,\ns1.m4s\n  #EXT-X-MAP:URI=\"init2.mp4\"\n#EXTINF:2,\ns2.m4s\n");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->text,
              "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:100\n#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k\"\n#EXTINF:2,\ns0.m4s\n"
              "#EXTINF:2,\ns1.m4s\n#EXT-X-KEY:METHOD=NONE\n#EXT-X-MAP:URI=\"init2.mp4\"\n"
              "#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k\"\n#EXTINF:2,\ns2.m4s\n");
    Iv expected{};
    expected[15] = 102;
    ASSERT_EQ(r->records.size(), 1u);
    EXPECT_EQ(r->records[0].iv, expected);
  }
  // IV forms and other refusals.
  for (const char* bad : {"IV=0x", "IV=0x123456789012345678901234567890123", "IV=0x1g"}) {
    const std::string text =
        std::string("#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k\",") + bad + "\n#EXT-X-MAP:URI=\"i.mp4\"\n";
    EXPECT_FALSE(rewriteEncryptedInitSections(text).has_value()) << bad;
  }
  EXPECT_FALSE(rewriteEncryptedInitSections("#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"\"\n"));
  EXPECT_FALSE(rewriteEncryptedInitSections("#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k\"\n#EXT-X-MAP:BYTERANGE=1\n"));
  // A lower-case key tag is not a key tag to the rewrite, and text without sections is kept byte for byte.
  const std::string plain = "#EXTM3U\r\n#ext-x-key:METHOD=AES-128,URI=\"/keys/k\"\r\n#EXT-X-MAP:URI=\"i.mp4\"\r\n  \nseg.ts";
  const auto kept = rewriteEncryptedInitSections(plain);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->text, plain);
  EXPECT_TRUE(kept->records.empty());
}

TEST(HlsPlaylist, RegisterInitSections) {
  InitSectionMap map;
  const std::string text =
      "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"../../keys/k\"\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:2,\ns0.m4s\n";
  ASSERT_TRUE(registerInitSections(text, kRoot, kRoot, map).has_value());
  ASSERT_EQ(map.count("https://cdn.example.com/streams/s1/init.mp4"), 1u);
  EXPECT_EQ(map["https://cdn.example.com/streams/s1/init.mp4"].keyUri, "https://cdn.example.com/keys/k");
  InitSectionMap other;
  EXPECT_FALSE(registerInitSections(
      "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"/k\"\n#EXT-X-MAP:URI=\"init.mp4\"\n", kRoot, kRoot, other));
  EXPECT_FALSE(registerInitSections("#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k\"\n"
                                    "#EXT-X-MAP:URI=\"https://evil.example/i.mp4\"\n",
                                    kRoot, kRoot, other));
  EXPECT_TRUE(other.empty());
}
